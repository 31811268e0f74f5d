import { fileURLToPath } from "node:url";

/** The built page the browser tests serve (CTest builds a private copy and names it). */
export const dist = process.env.ZUVO_UI_DIST ? `${process.env.ZUVO_UI_DIST.replace(/\/+$/, "")}/` : fileURLToPath(new URL("../../dist/", import.meta.url));

/** Where screenshots are kept for CI. */
export const artifacts = process.env.ZUVO_ARTIFACTS_DIR
  ? `${process.env.ZUVO_ARTIFACTS_DIR.replace(/\/+$/, "")}/`
  : fileURLToPath(new URL("../../build/artifacts/", import.meta.url));
