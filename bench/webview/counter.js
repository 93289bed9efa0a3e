// Counts the page's updates from now on: script runs that changed the document, each of which
// asks the engine for one rendering update. window.__benchRate() gives them per second.
(() => {
  let runs = 0;
  const start = performance.now();
  new MutationObserver(() => runs++).observe(document.body, { subtree: true, childList: true, characterData: true });
  window.__benchRate = () => runs / ((performance.now() - start) / 1000);
})();
