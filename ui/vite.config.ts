import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

/**
 * The style sheet goes into index.html and the one font face the English text uses is preloaded,
 * so the first frame waits for no further round trip through the program's busy main thread
 * beyond the entry script, which the document asks for from its head while it is still being
 * read. The screens are a script of their own that loads once the frame is up, and the tabs
 * other than the dial pad one more, loaded when one of them is first opened. Other font faces
 * load only if text needs them.
 */
function inlineStyles(): Plugin {
  return {
    name: "zuvo-inline-styles",
    enforce: "post",
    generateBundle(_options, bundle) {
      const html = bundle["index.html"];
      if (!html || html.type !== "asset") return;
      let text = String(html.source);
      let styles = "";
      for (const [name, item] of Object.entries(bundle)) {
        if (item.type !== "asset" || !name.endsWith(".css")) continue;
        const tag = new RegExp(`\\s*<link[^>]*"/${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"[^>]*>`);
        if (!tag.test(text)) continue;
        styles += `<style>${String(item.source)}</style>`;
        text = text.replace(tag, () => "");
        delete bundle[name];
      }
      const font = Object.keys(bundle).find((n) => /inter-latin-wght-normal-[^/]*\.woff2$/.test(n));
      const preload = font ? `<link rel="preload" href="/${font}" as="font" type="font/woff2" crossorigin>` : "";
      // Replacer functions: the inlined style sheet may hold "$" sequences a replacement string would expand.
      text = text.replace("</head>", () => `${preload}${styles}</head>`);
      html.source = text;
    },
  };
}

// The shell embeds dist/ into the program and serves every file from its own table: one
// document with the style sheet inside, and the scripts and font files beside it.
export default defineConfig({
  plugins: [react(), tailwindcss(), inlineStyles()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
    // A script that is all ASCII is kept by the web view one byte a character, not two.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
