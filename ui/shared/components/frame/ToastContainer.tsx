"use client";

import dynamic from "next/dynamic";
import type { ToasterProps } from "sonner";
import { TOAST_DEFAULT_DURATION_MS, TOAST_MAX_VISIBLE } from "@/shared/components/ui/toast";

// Loaded on demand in the browser; the pre-rendered pages do not carry it.
const Toaster = dynamic(() => import("sonner").then((m) => m.Toaster), { ssr: false });

export function ToastContainer({ position = "bottom-right" }: { position?: ToasterProps["position"] }) {
  return (
    <Toaster
      position={position}
      theme="system"
      className="toaster group"
      duration={TOAST_DEFAULT_DURATION_MS}
      visibleToasts={TOAST_MAX_VISIBLE}
      toastOptions={{
        classNames: {
          toast:
            "group toast group-[.toaster]:bg-background group-[.toaster]:text-foreground group-[.toaster]:border-border group-[.toaster]:shadow-lg",
          description: "group-[.toast]:text-muted-foreground",
          actionButton: "group-[.toast]:bg-primary group-[.toast]:text-primary-foreground",
          cancelButton: "group-[.toast]:bg-muted group-[.toast]:text-muted-foreground",
        },
      }}
    />
  );
}
