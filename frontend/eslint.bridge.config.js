// Lint rules of the page bridge's two scripts in src/shell/src/bridge, which the shell injects
// into every page: ESLint's recommended set, for browser scripts rather than modules. ESLint finds
// only the configuration above a file, so package.json's lint script runs this one from the
// repository root.
import js from "@eslint/js";
import globals from "globals";

// The shell writes its limits in for these before a page sees the scripts.
const shellLimits = {
  __NAME_CAP__: "readonly",
  __ARGUMENTS_CAP__: "readonly",
  __ARGUMENTS_IN_FLIGHT_CAP__: "readonly",
  __NESTING_CAP__: "readonly",
};

export default [
  js.configs.recommended,
  {
    files: ["src/shell/src/bridge/*.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.browser, ...shellLimits } },
    rules: { "no-unused-vars": ["error", { argsIgnorePattern: "^_" }] },
  },
];
