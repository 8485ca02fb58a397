"use client";

import Link from "next/link";
import { CONTENT_FRAME_CLASS, WINDOW_FRAME_CLASS } from "@/shared/components/frame/frameClasses";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";
import { buttonClasses } from "@/shared/components/ui/button";
import { ENTRY_ROUTE } from "@/shared/config/routes";
import { NOT_FOUND_TEXTS } from "./_lib/frameText";

export default function NotFoundPage() {
  return (
    <div className={WINDOW_FRAME_CLASS}>
      <GenericTitleBar />
      <div className={CONTENT_FRAME_CLASS}>
        <div className="flex h-full flex-col items-center justify-center gap-4 text-center">
          <h2 className="text-2xl font-bold text-yellow-500">{NOT_FOUND_TEXTS.heading}</h2>
          <p>{NOT_FOUND_TEXTS.message}</p>
          <Link href={ENTRY_ROUTE} className={buttonClasses({ className: "bg-blue-600 text-white hover:bg-blue-700" })}>
            {NOT_FOUND_TEXTS.home}
          </Link>
        </div>
      </div>
    </div>
  );
}
