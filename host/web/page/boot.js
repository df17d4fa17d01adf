// The page's first requests, sent as soon as the page's head is read instead of
// once the page's script has loaded and run: the item list, the printer list
// and the first printer's values. app.js takes the answers over (window.prnifFirst).
'use strict';
(() => {
  const token = document.querySelector('meta[name="prnif-token"]').content;
  if (!token) {
    return; // a token typed in: app.js asks for it first
  }
  const get = (path) => fetch(path, {
    headers: { 'X-Prnif-Token': token },
    cache: 'no-store',
    credentials: 'same-origin',
  });
  window.prnifFirst = {
    token,
    settings: get('/api/printers/0/settings'),
    items: get('/api/items'),
    printers: get('/api/printers'),
  };
  // A request that fails before app.js takes it is reported there.
  for (const answer of [window.prnifFirst.settings, window.prnifFirst.items, window.prnifFirst.printers]) {
    answer.catch(() => {});
  }
})();
