export interface LogoProps {
  size?: number;
}

/** The product mark: a violet bolt on a 48 × 46 grid. */
export function Logo({ size = 32 }: LogoProps) {
  return (
    <svg
      width={size}
      height={(size * 46) / 48}
      viewBox="0 0 48 46"
      role="img"
      aria-label="LumiVane"
      xmlns="http://www.w3.org/2000/svg"
    >
      <path fill="#863bff" d="M27.5 1 7 26.5h14.2L17.8 45 41 17.6H26.4L31.6 1z" />
    </svg>
  );
}
