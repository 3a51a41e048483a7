import { WindowStateProvider } from "../../window/WindowState";
import { TitleBar } from "../../window/TitleBar";

// The exam screens mount here.
export function ExamPlaceholder() {
  return (
    <WindowStateProvider show>
      <div className="flex h-full flex-col">
        <TitleBar title="" />
        <main className="flex-1" data-testid="exam" />
      </div>
    </WindowStateProvider>
  );
}
