// Placeholder until the main view is built.
export function TrayView() {
  return <div className="h-full" />;
}
