import { Button } from "../../components/Button";

export interface AccountViewProps {
  onBack: () => void;
}

// Placeholder until the view is built: a way back to the main view.
export function AccountView({ onBack }: AccountViewProps) {
  return (
    <div className="flex h-full flex-col items-start gap-4 p-4">
      <Button variant="ghost" size="sm" onClick={onBack}>
        Back
      </Button>
    </div>
  );
}
