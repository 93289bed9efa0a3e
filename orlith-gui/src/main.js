// Stand-in page script: shows that the host's API object is there.
'use strict';
(() => {
  const host = window.webhost;
  if (!host) return;
  document.getElementById('status').textContent = 'Disconnected';
})();
