import { useState } from "react";
import { ExternalLink, LogIn } from "lucide-react";
import { ViewErrorBoundary } from "../../app/ViewErrorBoundary";
import { ViewFailure } from "../../app/ViewFailure";
import { Button } from "../../components/Button";
import { Spinner } from "../../components/Spinner";
import { ViewHeader } from "../../components/ViewHeader";
import { ACCOUNT_HOST } from "../../lib/buildSettings";
import type { TokenPayload } from "../../lib/token";
import { useDesktopSignIn } from "./useDesktopSignIn";

export interface AccountViewProps {
  onBack: () => void;
}

const ACCOUNT_PAGE_URL = `https://${ACCOUNT_HOST}/user`;

/**
 * The first whole character a reader sees: a grapheme where the engine can
 * split text into them (an emoji with its modifiers, a letter with its
 * accents), else the first code point, never half of a surrogate pair.
 */
export function firstCharacter(text: string): string {
  if (typeof Intl !== "undefined" && typeof Intl.Segmenter === "function") {
    const first = new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)[Symbol.iterator]().next();
    if (!first.done) return first.value.segment;
  }
  const codePoint = text.codePointAt(0);
  return codePoint === undefined ? "" : String.fromCodePoint(codePoint);
}

/** The avatar's letter: the name's first character in upper case, "?" without a name. */
export function avatarLetter(name: unknown): string {
  return typeof name === "string" && name.length > 0 ? firstCharacter(name).toUpperCase() : "?";
}

/** Whether a payload field is a text worth a line: anything else counts as absent. */
function shownText(field: unknown): field is string {
  return typeof field === "string" && field.length > 0;
}

function SignedIn({ user, onSignOut }: { user: TokenPayload; onSignOut: () => void }) {
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-3 rounded-lg border border-surface-lighter bg-surface-light p-4">
        <div
          className="flex size-12 shrink-0 items-center justify-center rounded-full bg-plume-600 text-lg font-semibold text-white"
          aria-hidden
        >
          {avatarLetter(user.name)}
        </div>
        <div className="flex min-w-0 flex-col">
          {shownText(user.name) ? <span className="truncate text-sm font-medium">{user.name}</span> : null}
          {shownText(user.email) ? <span className="truncate text-xs text-text-secondary">{user.email}</span> : null}
        </div>
      </div>
      <a
        href={ACCOUNT_PAGE_URL}
        target="_blank"
        rel="noopener noreferrer"
        className="flex items-center justify-between rounded-lg border border-surface-lighter px-4 py-3 text-sm hover:bg-surface-light"
      >
        Manage Account
        <ExternalLink size={16} className="text-text-secondary" aria-hidden />
      </a>
      <Button variant="ghost" className="w-full text-text-secondary hover:text-red-400" onClick={onSignOut}>
        Sign Out
      </Button>
    </div>
  );
}

interface SignedOutProps {
  waiting: boolean;
  error: string;
  onSignIn: () => void;
  onSubmitToken: (text: string) => void;
}

function SignedOut({ waiting, error, onSignIn, onSubmitToken }: SignedOutProps) {
  const [manualToken, setManualToken] = useState("");
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <p className="text-sm text-text-secondary">Sign in to link this desktop app to your LumiVane account.</p>
      {error ? (
        <div role="alert" className="w-full rounded-lg border border-red-500/30 bg-red-900/20 p-3 text-xs text-red-300">
          {error}
        </div>
      ) : null}
      <Button variant="primary" className="w-full" disabled={waiting} onClick={onSignIn}>
        {waiting ? (
          <>
            <Spinner />
            Waiting for browser…
          </>
        ) : (
          <>
            <LogIn size={16} aria-hidden />
            Sign in with Browser
          </>
        )}
      </Button>
      <p className="text-xs text-text-secondary">
        This opens your browser to sign in securely on the LumiVane website.
        <br />
        You'll be redirected back automatically.
      </p>
      <details className="w-full text-left">
        <summary className="cursor-pointer text-xs text-text-secondary hover:text-text-primary">
          🔧 Enter token manually (if auto-redirect fails)
        </summary>
        <div className="mt-3 flex flex-col gap-3">
          <div className="rounded-lg border border-surface-lighter bg-surface-light p-3 text-xs text-text-secondary">
            <p className="mb-1 font-medium text-text-primary">Quick guide:</p>
            <p>
              1. On the sign-in page, look for the <span className="text-plume-400">token box</span> after signing in
            </p>
            <p>
              2. Click <span className="font-mono text-plume-400">📋 Copy Token</span> on that page
            </p>
            <p>
              3. Paste (
              <kbd className="rounded border border-surface-lighter bg-surface px-1 font-mono text-[10px]">Ctrl+V</kbd>
              ) into the box below → click Submit
            </p>
          </div>
          <div className="flex gap-2">
            <textarea
              id="manual-token-input"
              aria-label="Sign-in token"
              placeholder="Paste the JWT token here…"
              rows={3}
              value={manualToken}
              onChange={(event) => setManualToken(event.target.value)}
              className="min-w-0 flex-1 resize-none rounded-lg border border-surface-lighter bg-surface px-3 py-2 font-mono text-xs text-text-primary focus:border-plume-500 focus:outline-none"
            />
            <Button variant="secondary" size="sm" className="self-start" onClick={() => onSubmitToken(manualToken)}>
              Submit
            </Button>
          </div>
          <p className="text-[10px] text-text-secondary">
            Token expires in ~24 hours. If the browser can't reach the desktop app, the sign-in page shows a token you can
            copy-paste here.
          </p>
        </div>
      </details>
    </div>
  );
}

/**
 * Sign-in through the system browser or a pasted token, and the signed-in user.
 * The stored token is the user's to drop: should the signed-in layout fail to
 * draw, the error in its place still offers Sign Out.
 */
export function AccountView({ onBack }: AccountViewProps) {
  const { user, waiting, error, startSignIn, submitManualToken, signOut } = useDesktopSignIn();
  return (
    <div className="h-full overflow-y-auto bg-surface">
      <ViewHeader title="Account" onBack={onBack} />
      <div className="p-4">
        <ViewErrorBoundary
          fallback={(retry) => (
            <ViewFailure onBack={onBack}>
              {user ? (
                <Button
                  variant="ghost"
                  size="sm"
                  className="text-text-secondary hover:text-red-400"
                  onClick={() => {
                    signOut();
                    retry();
                  }}
                >
                  Sign Out
                </Button>
              ) : null}
            </ViewFailure>
          )}
        >
          {user ? (
            <SignedIn user={user} onSignOut={signOut} />
          ) : (
            <SignedOut
              waiting={waiting}
              error={error}
              onSignIn={() => void startSignIn()}
              onSubmitToken={submitManualToken}
            />
          )}
        </ViewErrorBoundary>
      </div>
    </div>
  );
}
