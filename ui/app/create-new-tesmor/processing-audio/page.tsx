"use client";

import { ProcessingView } from "./_components/ProcessingView";

export default function ProcessingAudioPage() {
  return <ProcessingView />;
}
