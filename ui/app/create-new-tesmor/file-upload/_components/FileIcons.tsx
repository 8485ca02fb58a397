import type { SVGProps } from "react";
import { LineIcon } from "@/shared/components/icons/icons";

export function CloudUploadIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <LineIcon {...props}>
      <path d="M4 14.9A7 7 0 1 1 15.7 8h1.8a4.5 4.5 0 0 1 2.5 8.2" />
      <path d="M12 12v9M8 16l4-4 4 4" />
    </LineIcon>
  );
}

export function AudioFileIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <LineIcon {...props}>
      <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z" />
      <path d="M14 2v6h6" />
      <circle cx="10" cy="16" r="2" />
      <path d="M12 16v-5l3 1" />
    </LineIcon>
  );
}
