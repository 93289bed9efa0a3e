// In the page: `iterations` renderBook calls, alternating between two books so that every call
// really replaces what is shown, each finding the previous ladder laid out, as it is when an
// update follows a drawn frame. Times in ms of each call and of the style and layout the engine
// then does before it can draw; the first 30 calls warm up. Used by the Chromium benchmark
// (render-book.js here) and the WebKitGTK one (bench/webview).
(function timeRenderBook(books, iterations) {
  const container = document.getElementById("book-container");
  const call = [];
  const layout = [];
  for (let i = 0; i < iterations + 30; i++) {
    const book = books[i % 2];
    const start = performance.now();
    renderBook(book.bids, book.asks);
    const built = performance.now();
    void container.scrollHeight;
    const laidOut = performance.now();
    if (i >= 30) {
      call.push(built - start);
      layout.push(laidOut - built);
    }
  }
  return { rows: document.getElementById("book-body").rows.length, call, layout };
})
