export default function RecordingPage() {
  return <h1 className="p-6 text-xl font-bold">Recording</h1>;
}
