import type { ButtonHTMLAttributes } from "react";
import { cn } from "./cn";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg";

const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-plume-600 text-white hover:bg-plume-700 active:bg-plume-800",
  secondary: "bg-surface-lighter text-text-primary border border-surface-light hover:bg-surface-light",
  ghost: "text-text-secondary hover:text-text-primary hover:bg-surface-light",
  danger: "bg-red-600/20 text-red-400 border border-red-600/30 hover:bg-red-600/30",
};

const SIZES: Record<ButtonSize, string> = {
  sm: "h-8 px-3 text-xs",
  md: "h-10 px-4 text-sm",
  lg: "h-12 px-6 text-base",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

/** The page's button: every other property (click, disabled, title, …) goes to the element. */
export function Button({ variant = "primary", size = "md", className, type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={cn(
        "inline-flex items-center justify-center gap-2 whitespace-nowrap rounded-lg font-medium select-none transition-colors",
        "focus:outline-none focus-visible:ring-2 focus-visible:ring-plume-500",
        "disabled:opacity-50 disabled:pointer-events-none",
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    />
  );
}
