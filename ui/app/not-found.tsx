import Link from "next/link";
import { GenericTitleBar } from "@/shared/components/titlebar/GenericTitleBar";
import { buttonClasses } from "@/shared/components/ui/button";

export default function NotFoundPage() {
  return (
    <GenericTitleBar>
      <div className="flex h-screen flex-col items-center justify-center gap-4 text-center">
        <h2 className="text-2xl font-bold text-yellow-500">Page Not Found</h2>
        <p>The page you are looking for does not exist or has been moved.</p>
        <Link href="/" className={buttonClasses({ className: "bg-blue-600 text-white hover:bg-blue-700" })}>
          Return to Home
        </Link>
      </div>
    </GenericTitleBar>
  );
}
