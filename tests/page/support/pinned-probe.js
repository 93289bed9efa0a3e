// In the page: scrolls the ladder to `scrollTop` and says what lies at each pixel row of the bid
// size column, from the top of the scrolling area down to the end of the top-of-book row, with
// where that row and the first level are. Used by the Chromium layout test and the WebKitGTK
// window test.
(function pinnedProbe(scrollTop) {
  const book = document.getElementById("book-container");
  book.scrollTop = scrollTop;
  const top = book.getBoundingClientRect().top;
  const tob = document.getElementById("tob-bid").getBoundingClientRect();
  const x = book.getBoundingClientRect().left + 20;
  const owners = [];
  for (let y = top + 0.5; y < tob.bottom; y += 1) {
    const owner = document.elementFromPoint(x, y).closest("thead, tbody");
    owners.push(owner.id || owner.localName);
  }
  const firstRow = document.querySelector("#book-body tr").getBoundingClientRect();
  return { tobTop: tob.top - top, tobBottom: tob.bottom - top, firstRowTop: firstRow.top - top,
    owners: [...new Set(owners)], scrolled: book.scrollTop };
})
