import logoUrl from "../../assets/brand/64x64.png";
import { renderIntoRoot } from "../shared/page";
import "./main.css";

// The dashboard's views are not drawn yet; the page shows the program's mark meanwhile.
function MainWindowApp() {
  return (
    <main class="main-window">
      <img class="app-brand__logo" src={logoUrl} width={64} height={64} alt="Pelmoranth" />
    </main>
  );
}

renderIntoRoot(<MainWindowApp />, "Main window root element was not found");
