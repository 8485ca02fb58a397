"use client";

// The sign-in context: Firebase's user, the sign-in under way, and the operations. Its parts
// are in ./auth/, one job each.
import { usePathname, useRouter } from "next/navigation";
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import type { User } from "@/shared/services/authService";
import type { AuthProviderId } from "@/shared/storage/authStorage";
import { AUTH_MESSAGES } from "./auth/authText";
import { useDeepLinks } from "./auth/deepLinks";
import { useHostLogMirror } from "./auth/hostLogMirror";
import * as operations from "./auth/signInOperations";
import { usePendingSignIn } from "./auth/usePendingSignIn";
import { useSignInState } from "./auth/useSignInState";

export interface AuthContextValue {
  user: User | null;
  loading: boolean;
  isAuthenticating: boolean;
  authProvider: AuthProviderId | null;
  signInWithGoogle(): Promise<void>;
  signInWithApple(): Promise<void>;
  signOut(): Promise<void>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error(AUTH_MESSAGES.outsideProvider);
  return value;
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const router = useRouter();
  const pathname = usePathname();
  const pending = usePendingSignIn();
  const { user, loading } = useSignInState(pathname, router);
  // A pop-up sign-in of this context, or a browser sign-in of this window.
  const [popupOpen, setPopupOpen] = useState(false);
  const isAuthenticating = popupOpen || pending !== null;
  const [authProvider, setAuthProvider] = useState<AuthProviderId | null>(null);

  useDeepLinks({ router, signedIn: setAuthProvider });
  useHostLogMirror();

  const session = useMemo(() => ({ setPopupOpen, setAuthProvider }), []);
  const signInWithGoogle = useCallback(() => operations.signInWithGoogle(session), [session]);
  const signInWithApple = useCallback(() => operations.signInWithApple(session), [session]);
  const signOut = useCallback(() => operations.signOut(session, router), [session, router]);

  const value = useMemo<AuthContextValue>(
    () => ({ user, loading, isAuthenticating, authProvider, signInWithGoogle, signInWithApple, signOut }),
    [user, loading, isAuthenticating, authProvider, signInWithGoogle, signInWithApple, signOut],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}
