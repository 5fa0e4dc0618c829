// A sent draft, a confirmed candidate and a finished character each redraw the top of the
// character view, which may lie above where the user pressed: the window glides back up to it.
export const scrollToTop = () => window.scrollTo({ top: 0, behavior: "smooth" });
