import { cn } from "@/shared/lib/utils";

const sizes = {
  small: "h-4 w-4",
  medium: "h-6 w-6",
  large: "h-8 w-8",
} as const;

export interface SpinnerProps {
  size?: keyof typeof sizes;
  className?: string;
}

export function Spinner({ size = "medium", className }: SpinnerProps) {
  return (
    <div
      role="status"
      aria-label="Loading"
      className={cn("animate-spin rounded-full border-2 border-gray-300 border-t-blue-600", sizes[size], className)}
    >
      <span className="sr-only">Loading...</span>
    </div>
  );
}
