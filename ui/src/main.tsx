import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ready } from "./i18n";
// The stored theme is in force before the first render.
import "./stores/theme_store";
// Every store and service exists before the root mounts, and plugs into the session's start-up.
import "./services/panel_session";
import "./services/service_stores";
import { Root } from "./components/Root";
import "./index.css";

const mount = document.getElementById("root");
if (!mount) throw new Error('The page document has no element "root"');
// The start language's texts are in place before the first render.
void ready.then(() =>
  createRoot(mount).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  ),
);
