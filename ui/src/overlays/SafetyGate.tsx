import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { AlertTriangle, ChevronDown, Shield, Zap, type LucideIcon } from "lucide-react";
import { Button } from "../components/Button";
import { cn } from "../components/cn";
import { PULSE } from "../components/stepped";
import { useSteppedAnimation } from "../components/useSteppedAnimation";
import { exitApp, invoke } from "../lib/native";
import type { SafetyStatus } from "../lib/records";
import { scrollTopForKey } from "../lib/keyScroll";
import { distanceToEnd } from "../lib/scroll";
import { showToast } from "../toasts/store";

// The two answers share the card's width; where it is too narrow for their
// text on one line the text wraps inside the button rather than running past
// its edge. On a short window (the minimum, 360 x 500) the footer and its
// buttons draw tighter, so that the notice above keeps room to be read.
const FOOTER_BUTTON = "h-auto min-h-10 whitespace-normal px-3 py-2 text-center leading-tight short:min-h-9 short:px-2 short:text-xs";

/** How close to its end the notice must be scrolled to count as read. */
const END_SLACK_PX = 20;

// What the gate assumes when the status cannot be read: ask again, as after an update.
const UNREADABLE_STATUS = { acknowledged: false, requires_reack: true, unreadable: true } as const;

type GateStatus = Pick<SafetyStatus, "acknowledged" | "requires_reack"> & { unreadable?: boolean };

// The program asks for a new acknowledgement whenever none is stored, so
// requires_reack alone is also true on the very first start. "Updated" is
// only said when an earlier acknowledgement exists (or the status could not
// be read, when the gate cannot tell); a first start gets the first-run form.
function isUpdateForm(status: GateStatus): boolean {
  return status.requires_reack && (status.acknowledged || status.unreadable === true);
}

export interface SafetyGateProps {
  onComplete: () => void;
}

// An area with no height shows nothing of the notice: whatever its scroll
// position, it has not been read.
function shown(element: HTMLElement): boolean {
  return element.clientHeight > 0;
}

/** True when the element is shown and shows its last 20 px, or has nothing to scroll at all. */
function atEnd(element: HTMLElement): boolean {
  return shown(element) && distanceToEnd(element) < END_SLACK_PX;
}

function overflows(element: HTMLElement): boolean {
  return element.scrollHeight > element.clientHeight;
}

/** The safety notice the user must acknowledge before anything else is shown. */
export function SafetyGate({ onComplete }: SafetyGateProps) {
  const [status, setStatus] = useState<GateStatus | null>(null);
  const [scrolledToEnd, setScrolledToEnd] = useState(false);
  const [readAndUnderstood, setReadAndUnderstood] = useState(false);
  const [noListedConditions, setNoListedConditions] = useState(false);
  const [error, setError] = useState("");

  useEffect(() => {
    let mounted = true;
    invoke<SafetyStatus>("get_safety_status").then(
      (answer) => mounted && setStatus(answer),
      () => mounted && setStatus(UNREADABLE_STATUS),
    );
    return () => {
      mounted = false;
    };
  }, []);

  // The gate completes once: when the status read at mount needs no
  // acknowledgement, or when the user's acknowledgement has been stored.
  const completed = useRef(false);
  const complete = useCallback(() => {
    if (completed.current) return;
    completed.current = true;
    onComplete();
  }, [onComplete]);

  const passed = status !== null && status.acknowledged && !status.requires_reack;
  useEffect(() => {
    if (passed) complete();
  }, [passed, complete]);

  if (status === null || passed) return null;

  const agree = () => {
    setError("");
    invoke("acknowledge_safety", { readAndUnderstood, noListedConditions }).then(
      () => {
        setStatus((current) => current && { ...current, acknowledged: true });
        complete();
      },
      (reason: unknown) => {
        const text = String(reason);
        setError(`Failed to save: ${text}`);
        console.error("[lumivane:audio] safety ack failed:", reason);
        showToast("lumivane:audio", text);
      },
    );
  };

  const quit = async () => {
    try {
      await invoke("discomfort_stop");
      await exitApp(0);
    } catch {
      window.close();
    }
  };

  const reack = isUpdateForm(status);
  // The notice's reading area never shrinks below 7.25rem, about what it has
  // on the shortest window (360 x 500). Where the viewport cannot hold the
  // dialog with it, the dialog scrolls as a whole, so that the notice, the
  // boxes and the buttons all stay within reach; on a narrow one, words too
  // long for the notice's boxes break inside them.
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/80 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="safety-title"
        className="flex max-h-[90vh] w-full max-w-lg flex-col overflow-y-auto rounded-2xl border border-surface-light bg-surface shadow-2xl"
      >
        <header className="flex items-start gap-3 border-b border-surface-light p-5 short:p-3">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-amber-600/20">
            <Shield size={20} className="text-amber-400" aria-hidden />
          </div>
          <div>
            <h2 id="safety-title" className="text-lg font-bold">
              {reack ? "Safety Update" : "Safety First"}
            </h2>
            <p className="text-xs text-text-secondary">
              {reack
                ? "LumiVane has been updated. Please review the updated safety information."
                : "Please read this important safety information before using LumiVane"}
            </p>
          </div>
        </header>

        <NoticeBody scrolledToEnd={scrolledToEnd} onReachedEnd={() => setScrolledToEnd(true)} />

        <footer className="space-y-3 border-t border-surface-light p-5 short:space-y-2 short:p-3">
          <TickBox checked={readAndUnderstood} onChange={setReadAndUnderstood}>
            <strong>I have read and understood</strong> the safety information above. I understand that binaural
            beats may cause seizures, headaches, dizziness, nausea, or anxiety in some individuals.
          </TickBox>
          <TickBox checked={noListedConditions} onChange={setNoListedConditions}>
            <strong>I confirm I do not have</strong> any of the listed conditions: no history of epilepsy,
            seizures, or photosensitive triggers; not pregnant; no pacemaker; and I am either 18+ or have
            guardian consent.
          </TickBox>
          {error && (
            <p role="alert" className="text-center text-xs text-red-400">
              {error}
            </p>
          )}
          <div className="flex gap-3 short:gap-2">
            <Button variant="danger" className={cn("flex-1 self-start", FOOTER_BUTTON)} onClick={quit}>
              Disagree &amp; Quit
            </Button>
            <div className="flex flex-1 flex-col items-center gap-1">
              <Button
                className={cn("w-full", FOOTER_BUTTON)}
                disabled={!(scrolledToEnd && readAndUnderstood && noListedConditions)}
                onClick={agree}
              >
                I Agree — Continue
              </Button>
              {!scrolledToEnd && <span className="text-[10px] text-amber-400">↑ Scroll to bottom first</span>}
            </div>
          </div>
        </footer>
      </div>
    </div>
  );
}

function TickBox({
  checked,
  onChange,
  children,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-3 text-xs text-text-secondary short:gap-2 short:leading-tight">
      <input
        type="checkbox"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
        className="mt-0.5 h-4 w-4 shrink-0 accent-plume-600"
      />
      <span>{children}</span>
    </label>
  );
}

function NoticeBody({ scrolledToEnd, onReachedEnd }: { scrolledToEnd: boolean; onReachedEnd: () => void }) {
  const body = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);

  const onScroll = () => {
    if (body.current && atEnd(body.current)) onReachedEnd();
  };

  // The notice takes focus when it is drawn (what lies beneath is inert),
  // so a keyboard user can read it at once.
  useEffect(() => {
    body.current?.focus({ preventScroll: true });
  }, []);

  // The area scrolls itself for the reading keys, so that reading to the
  // end by keys counts as read whatever the engine does with them.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const area = body.current;
    if (!area || event.target !== area) return;
    const top = scrollTopForKey(event, area);
    if (top === null) return;
    event.preventDefault();
    area.scrollTop = top;
    if (atEnd(area)) onReachedEnd();
  };

  // A notice that fits without scrolling raises no scroll event; it counts
  // as read as soon as it is drawn with a height, or once a resize makes it fit.
  const checkFits = useCallback(() => {
    if (body.current && shown(body.current) && !overflows(body.current)) onReachedEnd();
  }, [onReachedEnd]);

  useLayoutEffect(() => {
    checkFits();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(checkFits);
    if (body.current) observer.observe(body.current);
    if (content.current) observer.observe(content.current);
    return () => observer.disconnect();
  }, [checkFits]);

  return (
    <div
      ref={body}
      role="region"
      aria-label="Safety information"
      tabIndex={0}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      className="relative min-h-29 flex-1 overflow-y-auto focus:outline-none focus-visible:ring-2 focus-visible:ring-plume-500 focus-visible:ring-inset"
    >
      <div ref={content} className="space-y-4 p-5 text-sm wrap-anywhere">
        <NoticeBox tone="red" Icon={AlertTriangle} heading="⚠️ Critical Safety Warning">
          <p>
            Binaural beats may cause <strong>seizures, headaches, dizziness, nausea, or anxiety</strong> in some
            individuals. This is rare but serious. Please read carefully.
          </p>
        </NoticeBox>
        <NoticeBox Icon={Shield} heading="DO NOT USE if you:">
          <ul className="list-disc space-y-1 pl-5">
            <li>
              Have a history of <strong>epilepsy or seizures</strong> of any kind
            </li>
            <li>
              Have <strong>photosensitive or audiogenic triggers</strong>
            </li>
            <li>
              Are <strong>pregnant</strong>
            </li>
            <li>
              Have a <strong>pacemaker</strong> or implanted medical device
            </li>
            <li>
              Are <strong>under 18</strong> without guardian consent and supervision
            </li>
          </ul>
        </NoticeBox>
        <NoticeBox Icon={Zap} heading="Stop immediately if you feel:">
          <ul className="list-disc space-y-1 pl-5">
            <li>Headache, dizziness, or vertigo</li>
            <li>Nausea or motion sickness</li>
            <li>Anxiety, panic, or emotional distress</li>
            <li>Any unusual physical or mental sensation</li>
            <li>Consult a physician before resuming use</li>
          </ul>
        </NoticeBox>
        <NoticeBox Icon={Shield} heading="Not a Medical Device">
          <p>
            This app is <strong>not a medical device</strong>. Claims have not been evaluated by the FDA, CE, or
            HKFDA. LumiVane is designed to accompany relaxation and focus — it does not diagnose, treat, cure, or
            prevent any disease or condition.
          </p>
        </NoticeBox>
        <NoticeBox tone="accent" Icon={Shield} heading="How LumiVane Protects You">
          <ul className="list-disc space-y-1 pl-5">
            <li>Volume hard-capped at 25% — cannot be exceeded</li>
            <li>Gamma frequencies (30-40 Hz) disabled by default</li>
            <li>90-minute sessions enforced with 10-minute breaks</li>
            <li>2-second fade transitions to prevent audio shock</li>
            <li>One-click "I feel unwell" emergency stop in menu</li>
          </ul>
        </NoticeBox>
      </div>
      {!scrolledToEnd && (
        <div className="sticky bottom-0 flex items-center justify-center gap-2 bg-linear-to-t from-surface via-surface/90 to-transparent pt-8 pb-3 short:pt-3 short:pb-1.5">
          <ScrollHint />
        </div>
      )}
    </div>
  );
}

function ScrollHint() {
  const pulse = useSteppedAnimation<HTMLSpanElement>(PULSE);
  return (
    <span ref={pulse} className="flex items-center gap-2 text-amber-400">
      <ChevronDown size={14} className="shrink-0" aria-hidden />
      <span className="text-xs">Read and scroll to bottom to accept the user agreement</span>
      <ChevronDown size={14} className="shrink-0" aria-hidden />
    </span>
  );
}

const BOX_TONES = {
  plain: { box: "border-surface-lighter bg-surface-light", icon: "text-text-secondary" },
  red: { box: "border-red-600/30 bg-red-900/20", icon: "text-red-400" },
  accent: { box: "border-plume-600/30 bg-plume-600/10", icon: "text-plume-400" },
} as const;

function NoticeBox({
  tone = "plain",
  Icon,
  heading,
  children,
}: {
  tone?: keyof typeof BOX_TONES;
  Icon: LucideIcon;
  heading: string;
  children: ReactNode;
}) {
  const look = BOX_TONES[tone];
  return (
    <section className={cn("rounded-xl border p-4", look.box)}>
      <h3 className="mb-2 flex items-center gap-2 font-semibold">
        <Icon size={16} className={look.icon} aria-hidden />
        {heading}
      </h3>
      <div className="text-text-secondary">{children}</div>
    </section>
  );
}
