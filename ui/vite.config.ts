import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

/**
 * The page in one request: the style sheet and the script go into index.html, and the one font
 * face the English text uses is preloaded, so the first frame waits for no further round trip
 * through the program's busy main thread. Other font faces load only if text needs them.
 */
function inlinePage(): Plugin {
  return {
    name: "zuvo-inline-page",
    enforce: "post",
    generateBundle(_options, bundle) {
      const html = bundle["index.html"];
      if (!html || html.type !== "asset") return;
      let text = String(html.source);
      let styles = "";
      let scripts = "";
      for (const [name, item] of Object.entries(bundle)) {
        const tag = new RegExp(`\\s*<(link|script)[^>]*"/${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}"[^>]*>(</script>)?`);
        if (!tag.test(text)) continue;
        if (item.type === "asset" && name.endsWith(".css")) styles += `<style>${String(item.source)}</style>`;
        else if (item.type === "chunk") scripts += `<script type="module">${item.code.replaceAll("</script", "<\\/script")}</script>`;
        else continue;
        text = text.replace(tag, () => "");
        delete bundle[name];
      }
      const font = Object.keys(bundle).find((n) => /inter-latin-wght-normal-[^/]*\.woff2$/.test(n));
      const preload = font ? `<link rel="preload" href="/${font}" as="font" type="font/woff2" crossorigin>` : "";
      // Replacer functions: the inlined code holds "$" sequences a replacement string would expand.
      text = text.replace("</head>", () => `${preload}${styles}</head>`).replace("</body>", () => `${scripts}</body>`);
      html.source = text;
    },
  };
}

// The shell embeds dist/ into the program and serves every file from its own table: one
// document with the script and style sheet inside, and the font files beside it.
export default defineConfig({
  plugins: [react(), tailwindcss(), inlinePage()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
