import { type ComponentChild, render } from "preact";
import "./global.css";

// Both pages draw into the document's one element with the id "root".
export function renderIntoRoot(app: ComponentChild, missingRootError: string): void {
  const root = document.getElementById("root");
  if (!root) throw new Error(missingRootError);
  render(app, root);
}
