// The prnif settings page: reads a printer's items through the server's JSON
// API, checks edits as they are typed, applies the changed items and follows
// the operation's progress through the server's event stream.
'use strict';

(() => {
  const page = {
    token: '',
    groups: [],
    items: [],        // the item list of /api/items
    printers: [],
    reveal: false,
    current: null,    // the printer shown
    original: {},     // item name -> the value shown after the last read, as text
    stream: null,     // AbortController of the event stream
    running: false,   // an operation of this page is under way
  };

  const $ = (id) => document.getElementById(id);
  const inputOf = (name) => $('item-' + name);

  // ----- talking to the server -----

  async function api(path, options = {}) {
    const headers = { 'X-Prnif-Token': page.token };
    if (options.body !== undefined) {
      headers['Content-Type'] = 'application/json';
    }
    const response = await fetch(path, {
      method: options.method || 'GET',
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      cache: 'no-store',
      credentials: 'same-origin',
    });
    let body = null;
    try {
      body = await response.json();
    } catch (e) {
      body = null;
    }
    return { status: response.status, body };
  }

  function printerPath(suffix) {
    return '/api/printers/' + page.current + suffix;
  }

  // ----- values as the page shows them -----

  // A value of the settings file in the form the technician edits: numbers
  // and texts as they are, a text that is not plain UTF-8 as "hex:41 42".
  function shown(item, value) {
    if (value === undefined || value === null) {
      return '';
    }
    if (item.kind === 'pair') {
      return value.map((v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0')).join(' ');
    }
    if (typeof value === 'object' && value.hex !== undefined) {
      return 'hex:' + value.hex;
    }
    return String(value);
  }

  function parseInteger(text) {
    const t = text.trim();
    if (/^[0-9]+$/.test(t)) {
      return Number(t);
    }
    if (/^0[xX][0-9a-fA-F]+$/.test(t)) {
      return parseInt(t.slice(2), 16);
    }
    return NaN;
  }

  // The bytes a typed text stands for: "hex:41 42" is two bytes; in item B
  // "\," is a comma and "\\" a backslash, one byte each.
  function textBytes(item, text) {
    if (text.startsWith('hex:')) {
      const digits = text.slice(4).replace(/ /g, '');
      return /^([0-9a-fA-F]{2})*$/.test(digits) ? digits.length / 2 : NaN;
    }
    const plain = item.name === 'bt-item-b' ? text.replace(/\\[,\\]/g, ',') : text;
    return new TextEncoder().encode(plain).length;
  }

  // The problem with a typed value, or '' when it is acceptable. The server
  // checks again, with the settings file's own rules.
  function problem(item, text) {
    if (item.kind === 'number') {
      const n = parseInteger(text);
      if (Number.isNaN(n) || n < item.low || n > item.high) {
        return 'Enter ' + item.rule + '.';
      }
      return '';
    }
    if (item.kind === 'byte') {
      if (/^0[xX][0-9a-fA-F]{2}$/.test(text)) {
        return '';
      }
      return new TextEncoder().encode(text).length === 1 ? '' : 'Enter ' + item.rule + '.';
    }
    if (item.kind === 'text') {
      const bytes = textBytes(item, text);
      if (Number.isNaN(bytes)) {
        return 'After hex: give pairs of hex digits, e.g. hex:41 42.';
      }
      return bytes > item.high ? 'Enter ' + item.rule + ' (now ' + bytes + ' bytes).' : '';
    }
    return '';
  }

  // The value as a settings document holds it.
  function documentValue(item, text) {
    if (item.kind === 'number') {
      return parseInteger(text);
    }
    if (item.kind === 'text' && text.startsWith('hex:')) {
      return { hex: text.slice(4).trim() };
    }
    return text;
  }

  function hiddenSecret(item) {
    return item.secret && !page.reveal;
  }

  // ----- building the form -----

  function buildForm() {
    const holder = $('groups');
    holder.textContent = '';
    for (const group of page.groups) {
      const fieldset = document.createElement('fieldset');
      fieldset.id = 'group-' + group.id;
      const legend = document.createElement('legend');
      legend.textContent = group.title;
      fieldset.appendChild(legend);
      for (const item of page.items.filter((i) => i.group === group.id)) {
        fieldset.appendChild(buildItem(item));
      }
      holder.appendChild(fieldset);
    }
  }

  function buildItem(item) {
    const row = document.createElement('div');
    row.className = 'item';
    row.id = 'row-' + item.name;

    const label = document.createElement('label');
    label.htmlFor = 'item-' + item.name;
    label.textContent = item.name;
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.id = 'mark-' + item.name;
    label.append(' ', mark);

    const input = document.createElement('input');
    input.id = 'item-' + item.name;
    input.name = item.name;
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.type = hiddenSecret(item) ? 'password' : 'text';
    if (item.kind === 'number') {
      input.inputMode = 'numeric';
    }
    if (!item.writable) {
      input.readOnly = true;
      input.setAttribute('aria-readonly', 'true');
    } else {
      input.addEventListener('input', () => check(item));
    }
    // Enter in a field applies the changes, as in a form with a submit button.
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (!$('apply').disabled) {
          apply();
        }
      }
    });
    if (hiddenSecret(item)) {
      input.placeholder = item.writable ? 'hidden; type a new value to change it' : 'hidden';
    }
    input.setAttribute('aria-describedby', 'help-' + item.name + ' error-' + item.name);

    const help = document.createElement('span');
    help.className = 'help';
    help.id = 'help-' + item.name;
    const readOnly = item.meaning.includes('read only') ? '' : ' (read only)';
    help.textContent = item.meaning + (item.writable ? ': ' + item.rule : readOnly);

    const error = document.createElement('p');
    error.className = 'error';
    error.id = 'error-' + item.name;

    row.append(label, input, help, error);
    return row;
  }

  // ----- values, edits and their marks -----

  function setItemError(name, message) {
    const error = $('error-' + name);
    const input = inputOf(name);
    if (!error || !input) {
      return;
    }
    error.textContent = message;
    input.setAttribute('aria-invalid', message ? 'true' : 'false');
  }

  function changed(item) {
    const input = inputOf(item.name);
    if (!item.writable || !input) {
      return false;
    }
    return hiddenSecret(item) ? input.value !== '' : input.value !== page.original[item.name];
  }

  function check(item) {
    const input = inputOf(item.name);
    const isChanged = changed(item);
    $('row-' + item.name).classList.toggle('changed', isChanged);
    $('mark-' + item.name).textContent = isChanged ? '(changed)' : '';
    setItemError(item.name, isChanged ? problem(item, input.value) : '');
    updateButtons();
  }

  function edits() {
    return page.items.filter(changed);
  }

  function updateButtons() {
    const pending = edits();
    const invalid = pending.some((item) => problem(item, inputOf(item.name).value) !== '');
    $('apply').disabled = page.running || pending.length === 0 || invalid;
    $('revert').disabled = page.running || pending.length === 0;
    $('refresh').disabled = page.running;
    $('download').disabled = page.running;
    $('upload').disabled = page.running;
  }

  function fill(settings) {
    const values = settings.items || {};
    for (const item of page.items) {
      const input = inputOf(item.name);
      const value = values[item.name];
      input.value = hiddenSecret(item) ? '' : shown(item, value);
      page.original[item.name] = input.value;
      setItemError(item.name, '');
      check(item);
    }
    for (const [name, failure] of Object.entries(settings.failed || {})) {
      setItemError(name, failure.message.charAt(0).toUpperCase() + failure.message.slice(1));
    }
  }

  // ----- status line, progress, busy -----

  function say(text) {
    $('status').textContent = text;
  }

  function alarm(text) {
    $('alert').textContent = text;
  }

  function showProgress(percent) {
    $('progress').value = percent;
    $('progress-text').textContent = percent + ' %';
  }

  function failureText(reply, doing) {
    if (reply.status === 409) {
      return 'The printer is busy with another operation; ' + doing + ' was not started. Try again when it ends.';
    }
    const message = reply.body && reply.body.message ? reply.body.message : 'HTTP ' + reply.status;
    return doing.charAt(0).toUpperCase() + doing.slice(1) + ' failed: ' + message;
  }

  async function operation(doing, body) {
    if (page.running) {
      return null;
    }
    page.running = true;
    updateButtons();
    alarm('');
    try {
      return await body();
    } catch (e) {
      alarm(doing.charAt(0).toUpperCase() + doing.slice(1) + ' failed: the server cannot be reached.');
      return null;
    } finally {
      page.running = false;
      updateButtons();
    }
  }

  // ----- the operations -----

  // `started`: the read, when it was asked for before the form was built.
  async function refresh(started) {
    await operation('reading the printer', async () => {
      say('Reading the printer…');
      const reply = await (started instanceof Promise ? started : api(printerPath('/settings')));
      if (reply.status !== 200) {
        alarm(failureText(reply, 'reading the printer'));
        say('');
        return;
      }
      fill(reply.body);
      showProgress(100);
      const failures = Object.keys(reply.body.failed || {}).length;
      say(failures ? failures + ' items could not be read; see the items marked.' : 'All items read.');
      document.body.dataset.state = 'ready';
      if (window.prnifReadyAt === undefined) {
        window.prnifReadyAt = performance.now();
      }
    });
  }

  function settingsDocument(items) {
    const doc = { format: 'prnif-settings', version: 1, items: {} };
    for (const item of items) {
      doc[item.section] = doc[item.section] || {};
      doc[item.section][item.key] = documentValue(item, inputOf(item.name).value);
    }
    return doc;
  }

  function showResults(report) {
    const body = $('results').tBodies[0];
    body.textContent = '';
    for (const entry of report.items || []) {
      const row = body.insertRow();
      const cells = [entry.item, entry.status, shownAny(entry.before), shownAny(entry.after), entry.message || ''];
      cells.forEach((text, i) => {
        const cell = row.insertCell();
        cell.textContent = text;
        if (i === 1) {
          cell.className = entry.status;
        }
      });
      if (entry.status === 'failed') {
        setItemError(entry.item, 'Failed: ' + (entry.message || 'not written'));
      }
    }
    $('results-section').hidden = false;
    if (report.failure) {
      alarm('The user-setting-mode session failed: ' + report.failure);
    }
  }

  function shownAny(value) {
    if (value === undefined || value === null) {
      return '';
    }
    return typeof value === 'string' ? value : JSON.stringify(value);
  }

  // A refused document's problems shown against their items
  // ("$.items['baud-rate']", "$.bluetoothSecurity['R']"); false when one has no item.
  function problemAt(reply) {
    const problems = (reply.body && reply.body.problems) || [];
    let all = problems.length > 0;
    let first = null;
    for (const entry of problems) {
      const match = /^\$\.(items|bluetoothSecurity)\['([^']+)'\]/.exec(entry.path);
      const item = match && page.items.find((i) => i.section === match[1] && i.key === match[2]);
      if (!item) {
        all = false;
        continue;
      }
      setItemError(item.name, 'Refused: ' + entry.message);
      first = first || item;
    }
    if (first) {
      inputOf(first.name).focus();
    }
    return all;
  }

  async function apply() {
    const pending = edits();
    if (pending.length === 0) {
      return;
    }
    let failed = false;
    await operation('applying the changes', async () => {
      say('Applying ' + pending.length + (pending.length === 1 ? ' change…' : ' changes…'));
      showProgress(0);
      const reply = await api(printerPath('/apply'), { method: 'POST', body: settingsDocument(pending) });
      if (reply.status !== 200) {
        if (!problemAt(reply)) {
          alarm(failureText(reply, 'applying the changes'));
        }
        say('');
        failed = true;
        return;
      }
      showResults(reply.body);
      const counts = { unchanged: 0, changed: 0, failed: 0 };
      for (const entry of reply.body.items || []) {
        counts[entry.status] = (counts[entry.status] || 0) + 1;
      }
      say('Applied: ' + counts.changed + ' changed, ' + counts.unchanged + ' unchanged, ' + counts.failed + ' failed.');
      failed = counts.failed > 0;
    });
    if (!failed) {
      // Show what the printer holds now.
      const status = $('status').textContent;
      await refresh();
      say(status + ' Values read back.');
    }
  }

  function revert() {
    for (const item of page.items) {
      if (item.writable) {
        inputOf(item.name).value = page.original[item.name] || '';
        check(item);
      }
    }
    say('Changes undone.');
  }

  async function download() {
    await operation('downloading the settings', async () => {
      say('Reading the printer for the settings file…');
      const reply = await api(printerPath('/settings-file'));
      if (reply.status !== 200) {
        alarm(failureText(reply, 'downloading the settings'));
        say('');
        return;
      }
      const blob = new Blob([JSON.stringify(reply.body, null, 2) + '\n'], { type: 'application/json' });
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'printer-' + page.current + '-settings.json';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
      say('Settings file downloaded.');
    });
  }

  async function upload(file) {
    let doc;
    try {
      doc = JSON.parse(await file.text());
    } catch (e) {
      alarm('The file ' + file.name + ' is not JSON: ' + e.message);
      return;
    }
    await operation('checking the settings file', async () => {
      say('Comparing ' + file.name + ' with the printer…');
      const reply = await api(printerPath('/check'), { method: 'POST', body: doc });
      if (reply.status !== 200) {
        problemAt(reply);
        alarm(failureText(reply, 'checking the settings file ' + file.name));
        say('');
        return;
      }
      // The values come from the file itself (the server sends no secret back).
      let count = 0;
      for (const entry of reply.body.items || []) {
        const item = page.items.find((i) => i.name === entry.item);
        const value = item && item.writable && doc[item.section] ? doc[item.section][item.key] : undefined;
        if (value === undefined) {
          continue;
        }
        inputOf(item.name).value = shown(item, value);
        check(item);
        count += changed(item) ? 1 : 0;
      }
      say(count === 0 ? 'The printer already holds the settings of ' + file.name + '.'
        : file.name + ': ' + count + (count === 1 ? ' item differs' : ' items differ') +
          ' and is marked changed. Press Apply changes to write them.');
    });
  }

  async function showTrace() {
    const reply = await api(printerPath('/trace'));
    if (reply.status !== 200) {
      $('trace').textContent = failureText(reply, 'reading the trace');
      return;
    }
    const lines = reply.body.lines || [];
    $('trace').textContent = lines.length
      ? 'Operation: ' + reply.body.operation + '\n' + lines.join('\n') : 'No operation yet.';
  }

  // ----- progress events (server-sent events read through fetch, so that the token travels in a header) -----

  async function follow(printer) {
    if (page.stream) {
      page.stream.abort();
    }
    const controller = new AbortController();
    page.stream = controller;
    for (;;) {
      try {
        const response = await fetch('/api/printers/' + printer + '/events',
          { headers: { 'X-Prnif-Token': page.token }, signal: controller.signal, cache: 'no-store' });
        if (response.status !== 200) {
          return;
        }
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) {
            break;
          }
          buffer += decoder.decode(value, { stream: true });
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            handleEvent(buffer.slice(0, end));
            buffer = buffer.slice(end + 2);
          }
        }
      } catch (e) {
        if (controller.signal.aborted) {
          return;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
      if (controller.signal.aborted) {
        return;
      }
    }
  }

  function handleEvent(block) {
    let name = 'message';
    let data = '';
    for (const line of block.split('\n')) {
      if (line.startsWith('event: ')) {
        name = line.slice(7);
      } else if (line.startsWith('data: ')) {
        data += line.slice(6);
      }
    }
    if (!data) {
      return;
    }
    const event = JSON.parse(data);
    if (event.printer !== page.current) {
      return;
    }
    // Within an operation the bar only rises: its events may trail the reply
    // that already showed it complete.
    if (name === 'start') {
      showProgress(0);
    } else if (name === 'progress' && event.percent > $('progress').value) {
      showProgress(event.percent);
    } else if (name === 'end' && event.ok) {
      showProgress(100);
    }
  }

  // ----- printers -----

  function buildPrinterList() {
    const list = $('printers');
    list.textContent = '';
    for (const printer of page.printers) {
      const entry = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.id = 'printer-' + printer.id;
      button.textContent = 'Printer ' + (printer.id + 1) + ': ' + printer.address;
      button.addEventListener('click', () => select(printer.id));
      entry.appendChild(button);
      list.appendChild(entry);
    }
    $('printers-nav').hidden = page.printers.length < 2;
  }

  async function select(id, started) {
    if (page.running && page.current !== null) {
      say('Wait for the current operation to end before switching printers.');
      return;
    }
    page.current = id;
    for (const printer of page.printers) {
      $('printer-' + printer.id).setAttribute('aria-current', printer.id === id ? 'true' : 'false');
    }
    const printer = page.printers[id];
    $('printer-title').textContent = 'Printer ' + (id + 1) + ': ' + printer.address +
      (printer.builtIn ? ' (built-in simulated printer)' : '');
    $('results-section').hidden = true;
    $('trace').textContent = '';
    $('trace-box').open = false;
    showProgress(0);
    follow(id);
    await refresh(started);
  }

  async function start() {
    // The first printer's values are asked for at once, beside the item list.
    const first = api('/api/printers/0/settings');
    const [items, printers] = await Promise.all([api('/api/items'), api('/api/printers')]);
    if (items.status === 403 || printers.status === 403) {
      sessionStorage.removeItem('prnif-token');
      askToken('The token was not accepted.');
      return;
    }
    page.groups = items.body.groups;
    page.items = items.body.items;
    page.printers = printers.body.printers;
    page.reveal = printers.body.reveal;
    buildPrinterList();
    buildForm();
    $('printer').hidden = false;
    await select(0, first);
  }

  function askToken(message) {
    const form = $('token-form');
    form.hidden = false;
    if (message) {
      alarmOutside(message);
    }
    $('token-input').focus();
  }

  function alarmOutside(message) {
    let note = $('token-note');
    if (!note) {
      note = document.createElement('p');
      note.id = 'token-note';
      note.className = 'error';
      note.setAttribute('role', 'alert');
      $('token-form').appendChild(note);
    }
    note.textContent = message;
  }

  function init() {
    $('refresh').addEventListener('click', refresh);
    $('apply').addEventListener('click', apply);
    $('revert').addEventListener('click', revert);
    $('download').addEventListener('click', download);
    $('upload').addEventListener('change', (e) => {
      const file = e.target.files[0];
      e.target.value = '';
      if (file) {
        upload(file);
      }
    });
    $('settings').addEventListener('submit', (e) => {
      e.preventDefault();
      if (!$('apply').disabled) {
        apply();
      }
    });
    $('trace-box').addEventListener('toggle', () => {
      if ($('trace-box').open) {
        showTrace();
      }
    });
    $('token-form').addEventListener('submit', (e) => {
      e.preventDefault();
      page.token = $('token-input').value;
      sessionStorage.setItem('prnif-token', page.token);
      $('token-form').hidden = true;
      start();
    });

    // The server's own page carries its token; with --token it is typed in,
    // or given after '#token=' in the address (never sent to the server there).
    const meta = document.querySelector('meta[name="prnif-token"]').content;
    const fromHash = /(?:^#|&)token=([^&]+)/.exec(location.hash);
    if (fromHash) {
      history.replaceState(null, '', location.pathname);
    }
    page.token = meta || (fromHash && decodeURIComponent(fromHash[1])) || sessionStorage.getItem('prnif-token') || '';
    if (page.token) {
      start();
    } else {
      askToken('');
    }
  }

  init();
})();
