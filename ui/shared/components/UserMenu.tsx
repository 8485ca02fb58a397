"use client";

import { useRouter } from "next/navigation";
import { useRef, useState } from "react";
import { GearIcon } from "@/shared/components/icons/icons";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/shared/components/ui/dropdown-menu";
import { SETTINGS_ROUTE } from "@/shared/config/routes";
import { cn } from "@/shared/lib/utils";
import { useAuth } from "@/shared/providers/AuthProvider";
import { SETTINGS_ITEM, USER_MENU_LABEL } from "./userMenuText";

/** The letter shown when there is no photo. */
export function userInitial(user: { displayName?: string | null; email?: string | null } | null): string {
  const source = user?.displayName || user?.email || "U";
  return source.charAt(0).toUpperCase();
}

/** An e-mail address too long for the menu slides left on hover until its end shows. */
function SlidingEmail({ email }: { email: string }) {
  const box = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLSpanElement>(null);
  const [shift, setShift] = useState(0);

  const slide = () => {
    const overflow = (text.current?.scrollWidth ?? 0) - (box.current?.clientWidth ?? 0);
    setShift(overflow > 0 ? overflow : 0);
  };

  return (
    <div ref={box} className="overflow-hidden" onPointerEnter={slide} onPointerLeave={() => setShift(0)}>
      <span
        ref={text}
        className="inline-block text-xs whitespace-nowrap text-gray-500 transition-transform duration-[3000ms] ease-in-out"
        style={{ transform: `translateX(-${shift}px)` }}
      >
        {email}
      </span>
    </div>
  );
}

/** The signed-in user's round button and menu (who is signed in, and Settings). */
export function UserMenu({ className }: { className?: string }) {
  const { user } = useAuth();
  const router = useRouter();
  const [photoFailed, setPhotoFailed] = useState<string | null>(null);

  const photo = user?.photoURL && photoFailed !== user.photoURL ? user.photoURL : null;

  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        aria-label={USER_MENU_LABEL}
        className={cn(
          "flex h-7 w-7 items-center justify-center overflow-hidden rounded-full bg-gray-200 text-xs font-medium text-gray-700 hover:bg-gray-300",
          className,
        )}
      >
        {photo ? (
          // A plain img: the photo host refuses requests that carry a referrer.
          // eslint-disable-next-line @next/next/no-img-element
          <img
            src={photo}
            alt=""
            referrerPolicy="no-referrer"
            className="h-full w-full object-cover"
            onError={() => setPhotoFailed(photo)}
          />
        ) : (
          <span>{userInitial(user)}</span>
        )}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-56 border-gray-200 bg-white text-gray-900 shadow-md">
        {user && (user.displayName || user.email) && (
          <div className="border-b border-gray-100 px-2 py-1.5">
            {user.displayName && <div className="truncate text-sm font-medium">{user.displayName}</div>}
            {user.email && <SlidingEmail email={user.email} />}
          </div>
        )}
        <DropdownMenuItem
          className="cursor-pointer hover:bg-gray-100 focus:bg-gray-100"
          onSelect={() => router.push(SETTINGS_ROUTE)}
        >
          <GearIcon />
          {SETTINGS_ITEM}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
