// Lint rules of the pages, their tests and their tools: ESLint's and typescript-eslint's
// recommended sets; the page sources also get the type-aware checks.
import js from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";

const unusedUnlessUnderscored = ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
    rules: { "@typescript-eslint/no-unused-vars": unusedUnlessUnderscored },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommendedTypeChecked],
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      // A failed command rejects with the backend's record or text, passed on as it came.
      "@typescript-eslint/prefer-promise-reject-errors": ["error", { allowThrowingUnknown: true }],
    },
  },
  {
    files: ["**/*.{js,mjs}"],
    languageOptions: { globals: globals.node },
    rules: { "no-unused-vars": unusedUnlessUnderscored },
  },
  // Page tests and benchmarks hand functions to the browser to run there.
  {
    files: ["tests/pages/**", "bench/**"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
