import type { ComponentType, ReactNode, SVGProps } from "react";
import { cn } from "@/shared/lib/utils";

export function SettingsCard({
  title,
  action,
  children,
  className,
}: {
  title: string;
  /** Shown at the right of the header strip. */
  action?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section aria-label={title} className={cn("overflow-hidden rounded-xl border border-gray-200", className)}>
      <div className="flex items-center justify-between border-b border-gray-200 bg-gray-50 px-6 py-4">
        <h2 className="font-medium text-gray-700">{title}</h2>
        {action}
      </div>
      <div className="space-y-6 p-6 [&>*+*]:border-t [&>*+*]:border-gray-100 [&>*+*]:pt-4">{children}</div>
    </section>
  );
}

/** Tile colours: a light background with the strong shade of the same colour for the icon. */
const TILES = {
  blue: "bg-blue-100 text-blue-600",
  purple: "bg-purple-100 text-purple-600",
  violet: "bg-violet-100 text-violet-600",
  green: "bg-green-100 text-green-600",
  amber: "bg-amber-100 text-amber-600",
  indigo: "bg-indigo-100 text-indigo-600",
  gray: "bg-gray-100 text-gray-600",
  red: "bg-red-100 text-red-600",
} as const;

export type TileColour = keyof typeof TILES;

export function SettingsRow({
  icon: Icon,
  tile,
  title,
  line,
  children,
  extra,
  className,
}: {
  icon: ComponentType<SVGProps<SVGSVGElement>>;
  tile: TileColour;
  title: string;
  line?: ReactNode;
  /** Below the line, under the title. */
  extra?: ReactNode;
  /** The row's controls, on the right. */
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={cn("flex items-center justify-between gap-4", className)}>
      <div className="flex items-start gap-4">
        <div className={cn("rounded-lg p-2", TILES[tile])}>
          <Icon className="h-6 w-6" />
        </div>
        <div>
          <h3 className="font-medium text-gray-800">{title}</h3>
          {line !== undefined && <div className="text-sm text-gray-500">{line}</div>}
          {extra}
        </div>
      </div>
      {children && <div className="flex shrink-0 items-center gap-2">{children}</div>}
    </div>
  );
}

/** The small text buttons of the support and account rows. */
export const TEXT_BUTTON = "inline-flex items-center gap-1 rounded-lg px-3 py-2 text-sm font-medium transition-colors";
