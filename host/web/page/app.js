// The prnif settings page: reads a printer's items through the server's JSON
// API, checks edits as they are typed, applies the changed items and follows
// the operation's progress through the server's event stream.
'use strict';

(() => {
  // Every item's rules come from the server's item catalogue (GET /api/items):
  // the page names no item itself.

  const page = {
    token: '',
    tokenFromPage: false, // the token came with the page (the server made it up)
    groups: [],
    items: [],        // the item list of /api/items
    printers: [],
    reveal: false,
    current: null,    // the printer shown
    // item name -> the value the printer holds as the field shows it, as last
    // read (or read back after an apply); null: unknown (the read failed)
    original: {},
    notes: {},        // item name -> why its value is unknown or its write failed
    stream: null,     // AbortController of the event stream
    streamUrl: undefined, // the event stream that answered; null: the shown printer's own
    running: false,   // an operation of this page is under way
    cancelling: false,
    ownStarts: 0,     // operations of this page started (by their events) and not yet ended
  };

  const $ = (id) => document.getElementById(id);
  const inputOf = (name) => $('item-' + name);
  const itemOf = (name) => page.items.find((i) => i.name === name);
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);

  // ----- talking to the server -----

  function request(path, options = {}) {
    const headers = { 'X-Prnif-Token': page.token };
    if (options.body !== undefined) {
      headers['Content-Type'] = 'application/json';
    }
    return fetch(path, {
      method: options.method || 'GET',
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      cache: 'no-store',
      credentials: 'same-origin',
    });
  }

  async function api(path, options = {}) {
    return answerOf(request(path, options));
  }

  // {status, body} of a request sent (body: its JSON, or null).
  async function answerOf(sent) {
    const response = await sent;
    if (response.status === 409) {
      page.ownStarts = 0; // the operation that started meanwhile is another page's
    }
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

  // ----- items and values as the page shows them -----

  function labelOf(item) {
    return item.label || item.name;
  }

  // The label with the key scripts use, for lists and tables.
  function named(item) {
    return item.label ? item.label + ' (' + item.name + ')' : item.name;
  }

  function linkCutting(item) {
    return Boolean(item.cutsLink);
  }

  // A value of the settings file in the form the technician edits: numbers
  // and texts as they are, a text that is not plain UTF-8 as "hex:41 42".
  function shown(item, value) {
    if (value === undefined || value === null) {
      return '';
    }
    if (item && item.kind === 'pair' && Array.isArray(value)) {
      return value.map((v) => '0x' + v.toString(16).toUpperCase().padStart(4, '0')).join(' ');
    }
    if (typeof value === 'object' && value.hex !== undefined) {
      return 'hex:' + value.hex;
    }
    return typeof value === 'string' ? value : String(typeof value === 'object' ? JSON.stringify(value) : value);
  }

  // A value of a report or a file in a table cell: the field's form, and
  // words for what has no value.
  function shownCell(item, value) {
    if (value === undefined || value === null) {
      return 'unknown';
    }
    if (value === '**' || (item && hiddenSecret(item))) {
      return 'hidden';
    }
    return shown(item, value);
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
    const plain = item.separated ? text.replace(/\\[,\\]/g, ',') : text;
    return new TextEncoder().encode(plain).length;
  }

  // A number outside the item's standard values (the baud rate's standard
  // rates), which is written only with an explicit force.
  function offTheList(item, n) {
    return Array.isArray(item.choices) && !item.choices.includes(n);
  }

  function forced(item) {
    const box = $('force-' + item.name);
    return Boolean(box && box.checked);
  }

  // The problem with a typed value, or '' when it is acceptable. The server
  // checks again, with the settings file's own rules.
  function problem(item, text) {
    if (item.kind === 'number') {
      const n = parseInteger(text);
      if (Number.isNaN(n) || n < item.low || n > item.high) {
        return 'Enter ' + item.rule + '.';
      }
      if (offTheList(item, n) && !forced(item)) {
        return n + ' is not a standard rate (' + item.choices.join(', ') + '); a printer set to it may be out of ' +
          'reach. Tick "Write a rate that is not standard" to write it anyway.';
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
      if (bytes === 0 && item.low > 0) {
        return 'Enter a text: this item cannot be empty.';
      }
      if (bytes < item.low || bytes > item.high) {
        return 'Enter ' + item.rule + ' (now ' + plural(bytes, 'byte', 'bytes') + ').';
      }
      return '';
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

  function checkbox(id, text, onChange) {
    const label = document.createElement('label');
    label.className = 'option';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.id = id;
    box.addEventListener('change', onChange);
    label.append(box, text);
    return label;
  }

  function buildItem(item) {
    const row = document.createElement('div');
    row.className = 'item';
    row.id = 'row-' + item.name;

    // The plain-language label, with the key scripts use in small type.
    const label = document.createElement('label');
    label.htmlFor = 'item-' + item.name;
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.id = 'mark-' + item.name;
    if (item.label) {
      const key = document.createElement('span');
      key.className = 'key';
      key.textContent = item.name;
      label.append(item.label, ' ', mark, key);
    } else {
      label.className = 'plain';
      label.append(item.name, ' ', mark);
    }

    const field = document.createElement('div');
    field.className = 'field';
    const input = document.createElement('input');
    input.id = 'item-' + item.name;
    input.name = item.name;
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.type = hiddenSecret(item) ? 'password' : 'text';
    if (item.kind === 'number') {
      input.inputMode = 'numeric';
    }
    field.appendChild(input);
    if (!item.writable) {
      input.readOnly = true;
      input.setAttribute('aria-readonly', 'true');
    } else {
      input.addEventListener('input', () => check(item));
    }
    // Enter never applies: an apply is always a press of Apply changes.
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
      }
    });
    if (hiddenSecret(item)) {
      input.placeholder = item.writable ? 'hidden; type a new value to change it' : 'hidden';
      if (item.writable) {
        field.appendChild(checkbox('show-' + item.name, 'Show the new value', (e) => {
          input.type = e.target.checked ? 'text' : 'password';
        }));
      }
    }
    if (Array.isArray(item.choices) && item.writable) {
      const list = document.createElement('datalist');
      list.id = 'rates-' + item.name;
      for (const rate of item.choices) {
        const option = document.createElement('option');
        option.value = String(rate);
        list.appendChild(option);
      }
      field.appendChild(list);
      input.setAttribute('list', list.id);
      const force = checkbox('force-' + item.name, 'Write a rate that is not standard', () => check(item));
      force.id = 'force-option-' + item.name;
      force.hidden = true;
      field.appendChild(force);
    }
    input.setAttribute('aria-describedby', 'help-' + item.name + ' error-' + item.name);

    const help = document.createElement('span');
    help.className = 'help';
    help.id = 'help-' + item.name;
    const meaning = capital(item.description || item.meaning);
    if (item.writable) {
      help.textContent = meaning + (/[.!?]$/.test(meaning) ? ' ' + capital(item.rule) : ': ' + item.rule) + '.';
    } else {
      help.textContent = meaning + (/read only/.test(meaning) ? '' : ' (read only)');
    }

    const error = document.createElement('p');
    error.className = 'error';
    error.id = 'error-' + item.name;

    row.append(label, field, help, error);
    return row;
  }

  // ----- values, edits and their marks -----

  function unknown(item) {
    return page.original[item.name] === null;
  }

  function changed(item) {
    const input = inputOf(item.name);
    if (!item.writable || !input) {
      return false;
    }
    // A value that is hidden or unknown is changed only by typing a new one.
    if (hiddenSecret(item) || unknown(item)) {
      return input.value !== '';
    }
    return input.value !== page.original[item.name];
  }

  // Marks one field and checks its value; `buttons`: also brings the action
  // bar up to date (checkAll does that once for all).
  function check(item, buttons = true) {
    const input = inputOf(item.name);
    const isChanged = changed(item);
    const isUnknown = unknown(item) && !isChanged;
    $('row-' + item.name).classList.toggle('changed', isChanged);
    $('row-' + item.name).classList.toggle('unknown', isUnknown);
    $('mark-' + item.name).textContent = isChanged ? '(changed)' : isUnknown ? '(unknown)' : '';
    const force = $('force-option-' + item.name);
    if (force) {
      // The force is offered once the typed rate is off the list.
      force.hidden = !forced(item) && (!isChanged || !offTheList(item, parseInteger(input.value)) ||
        problem(item, input.value).startsWith('Enter'));
    }
    const wrong = isChanged ? problem(item, input.value) : '';
    $('error-' + item.name).textContent = wrong || (isChanged ? '' : page.notes[item.name] || '');
    input.setAttribute('aria-invalid', wrong ? 'true' : 'false');
    if (buttons) {
      updateButtons();
    }
  }

  function checkAll() {
    for (const item of page.items) {
      check(item, false);
    }
    updateButtons();
  }

  function edits() {
    return page.items.filter(changed);
  }

  function invalidEdits() {
    return edits().filter((item) => problem(item, inputOf(item.name).value) !== '');
  }

  function updateButtons() {
    const pending = edits();
    const invalid = invalidEdits();
    $('apply').disabled = page.running || pending.length === 0 || invalid.length > 0;
    $('revert').disabled = page.running || pending.length === 0;
    $('refresh').disabled = page.running;
    $('download').disabled = page.running;
    $('upload').disabled = page.running;
    $('cancel').hidden = !page.running;
    $('cancel').disabled = page.cancelling;
    for (const printer of page.printers) {
      const button = $('printer-' + printer.id);
      if (button) {
        button.disabled = page.running;
      }
    }
    // Why Apply cannot be pressed, beside it.
    let why = '';
    if (page.running) {
      why = 'An operation is under way.';
    } else if (invalid.length > 0) {
      why = 'Correct the ' + plural(invalid.length, 'field', 'fields') + ' marked in red first.';
    } else if (pending.length === 0) {
      why = 'No field has been changed.';
    } else {
      why = plural(pending.length, 'change', 'changes') + ' to apply.';
    }
    $('apply-why').textContent = why;
    const summary = $('invalid-summary');
    summary.textContent = '';
    summary.hidden = invalid.length === 0;
    if (invalid.length > 0) {
      summary.append(plural(invalid.length, 'field needs', 'fields need') + ' correcting:');
      for (const item of invalid) {
        const link = document.createElement('button');
        link.type = 'button';
        link.textContent = labelOf(item);
        link.addEventListener('click', () => inputOf(item.name).focus());
        summary.append(' ', link);
      }
    }
  }

  // Puts a reading into the form. `after`: what an apply just read back
  // (item name -> value), kept for an item this reading could not read;
  // `sent`: the items that apply wrote, whose fields take the printer's value
  // (other edits made meanwhile stay).
  function fill(settings, after = null, sent = null) {
    const values = settings.items || {};
    const failed = settings.failed || {};
    // A number outside its item's range is no value for the form: the
    // field stays empty and says what the printer reported.
    const outside = settings.outOfRange || {};
    for (const item of page.items) {
      const input = inputOf(item.name);
      const keepEdit = sent !== null && !sent.has(item.name) && changed(item);
      let text;
      if (hiddenSecret(item)) {
        text = '';
        delete page.notes[item.name];
      } else if (values[item.name] !== undefined) {
        text = shown(item, values[item.name]);
        delete page.notes[item.name];
      } else if (outside[item.name] !== undefined) {
        text = null;
        page.notes[item.name] = 'No usable value: ' + outside[item.name].message +
          '; the setting is unknown until a value is written.';
      } else if (after && after[item.name] !== undefined) {
        text = after[item.name];
        page.notes[item.name] = 'Read back by the apply; reading it again failed: ' +
          (failed[item.name] ? failed[item.name].message : 'not read') + '.';
      } else {
        text = null;
        page.notes[item.name] = capital(failed[item.name] ? failed[item.name].message : 'not read') +
          ': the printer\'s value is unknown; press Refresh to read it again.';
      }
      page.original[item.name] = text;
      if (!keepEdit) {
        input.value = text === null ? '' : text;
      }
    }
    checkAll();
  }

  // ----- status line, progress, questions -----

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
    if (reply.status === 403 && reply.body && reply.body.error === 'token' && page.tokenFromPage) {
      return capital(doing) + ' failed: this page no longer matches the server (it was restarted): reload the page.';
    }
    const message = reply.body && reply.body.message ? reply.body.message : 'HTTP ' + reply.status;
    return capital(doing) + ' failed: ' + message;
  }

  // A question in the page: resolves true for `yes`, false for `no` or Escape.
  function ask(title, paragraphs, yes, no) {
    const dialog = $('ask');
    const before = document.activeElement;
    $('ask-title').textContent = title;
    const text = $('ask-text');
    text.textContent = '';
    for (const paragraph of paragraphs) {
      const p = document.createElement('p');
      p.textContent = paragraph;
      text.appendChild(p);
    }
    $('ask-yes').textContent = yes;
    $('ask-no').textContent = no;
    return new Promise((resolve) => {
      const finish = (answer) => {
        $('ask-yes').onclick = null;
        $('ask-no').onclick = null;
        dialog.oncancel = null;
        dialog.close();
        if (before && before.focus && document.contains(before)) {
          before.focus();
        }
        resolve(answer);
      };
      $('ask-yes').onclick = () => finish(true);
      $('ask-no').onclick = () => finish(false);
      dialog.oncancel = (e) => {
        e.preventDefault();
        finish(false);
      };
      dialog.showModal();
      $('ask-no').focus();
    });
  }

  // Asks before edits are thrown away; true when there are none or the
  // technician agrees.
  async function mayDiscard(action) {
    const pending = edits();
    if (pending.length === 0) {
      return true;
    }
    return ask('Discard your changes?',
      [plural(pending.length, 'changed field has', 'changed fields have') + ' not been applied: ' +
        pending.map(named).join(', ') + '.', capital(action) + ' throws them away.'],
      'Discard them and ' + action, 'Keep editing');
  }

  // Runs one operation of the page; Cancel is offered while it runs, and
  // the focus is put back where it was (or on `focusAfter`) when it ends.
  async function operation(doing, body, focusAfter = null) {
    if (page.running) {
      return null;
    }
    const focused = document.activeElement;
    page.running = true;
    page.cancelling = false;
    updateButtons();
    alarm('');
    try {
      return await body();
    } catch (e) {
      alarm(capital(doing) + ' failed: the server cannot be reached. Start prnif serve again and reload the page.');
      return null;
    } finally {
      page.running = false;
      page.cancelling = false;
      updateButtons();
      const target = (focusAfter && focusAfter()) || focused;
      if (target && document.contains(target) && !target.disabled && !target.hidden) {
        target.focus();
      } else if (focused && focused.disabled) {
        $('status').setAttribute('tabindex', '-1');
        $('status').focus();
      }
    }
  }

  async function cancel() {
    if (!page.running || page.cancelling) {
      return;
    }
    page.cancelling = true;
    updateButtons();
    say('Cancelling: the printer stops at its next exchange and leaves user setting mode…');
    try {
      const reply = await api(printerPath('/cancel'), { method: 'POST', body: {} });
      if (reply.status === 404 || reply.status === 405) {
        page.cancelling = false;
        updateButtons();
        alarm('This server cannot cancel an operation; it ends when the printer answers or its time-out passes.');
      } else if (reply.status >= 400) {
        say(failureText(reply, 'cancelling'));
      }
    } catch (e) {
      say('Cancelling failed: the server cannot be reached.');
    }
  }

  // ----- the operations -----

  // Reads the printer into the form; `started`: the read, when it was asked
  // for before the form was built. Answers {ok, failures, message}.
  async function read(started, after = null, sent = null) {
    const reply = await (started instanceof Promise ? started : api(printerPath('/settings')));
    if (reply.status !== 200) {
      return { ok: false, failures: 0, message: failureText(reply, 'reading the printer') };
    }
    fill(reply.body, after, sent);
    showProgress(100);
    document.body.dataset.state = 'ready';
    if (window.prnifReadyAt === undefined) {
      window.prnifReadyAt = performance.now();
    }
    return { ok: true, failures: Object.keys(reply.body.failed || {}).length,
      outside: Object.keys(reply.body.outOfRange || {}).length, message: '' };
  }

  async function refresh(started) {
    await operation('reading the printer', async () => {
      say('Reading the printer…');
      showProgress(0);
      const result = await read(started);
      if (!result.ok) {
        alarm(result.message);
        say('');
        checkAll();
        return;
      }
      const unread = result.failures ? plural(result.failures, 'item', 'items') + ' could not be read and ' +
        (result.failures === 1 ? 'is' : 'are') + ' marked unknown.' : '';
      const outside = result.outside ? plural(result.outside, 'item', 'items') + ' ' +
        (result.outside === 1 ? 'holds a value' : 'hold values') + ' outside ' +
        (result.outside === 1 ? 'its range and is' : 'their ranges and are') + ' marked unknown.' : '';
      say(unread || outside ? [unread, outside].filter(Boolean).join(' ') : 'All items read.');
    });
  }

  async function refreshPressed() {
    if (await mayDiscard('read the printer again')) {
      await refresh();
    }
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
      const item = itemOf(entry.item);
      const row = body.insertRow();
      const cells = [item ? named(item) : entry.item, entry.status, shownCell(item, entry.before),
        shownCell(item, entry.after), entry.message || ''];
      cells.forEach((text, i) => {
        const cell = row.insertCell();
        cell.textContent = text;
        if (i === 1) {
          cell.className = entry.status;
        }
      });
    }
    $('results-section').hidden = false;
  }

  // The page's record after an apply: each item the report names holds what
  // was read back; an item whose read-back failed is unknown (and Undo cannot
  // put back a value the printer may no longer hold). Answers the values
  // read back, by item name.
  function recordReport(report) {
    const after = {};
    for (const entry of report.items || []) {
      const item = itemOf(entry.item);
      if (!item) {
        continue;
      }
      if (entry.status === 'failed') {
        page.notes[item.name] = 'Failed: ' + (entry.message || 'not written') + '.';
      } else {
        delete page.notes[item.name];
      }
      if (hiddenSecret(item) || entry.after === '**') {
        page.original[item.name] = '';
      } else if (entry.after === null || entry.after === undefined) {
        page.original[item.name] = null;
        page.notes[item.name] = (entry.status === 'failed' ? 'Failed: ' + (entry.message || 'not written') +
          '; ' : '') + 'not read back: the printer\'s value is unknown; press Refresh to read it again.';
      } else {
        page.original[item.name] = shown(item, entry.after);
        after[item.name] = page.original[item.name];
      }
      inputOf(item.name).value = page.original[item.name] || '';
    }
    checkAll();
    return after;
  }

  // A report whose session failed, or whose written items could not be read
  // back, may have left the printer in user setting mode.
  function linkLost(report) {
    return Boolean(report.failure) ||
      (report.items || []).some((e) => e.status === 'failed' && e.written && (e.after === null || e.after === undefined));
  }

  const LOST_LINK = 'The link to the printer was lost during the apply. The printer may still be in user setting ' +
    'mode, in which it does not print: check its cable, power or network, then press Refresh. If it still does not ' +
    'answer, switch the printer off and on again: it then leaves user setting mode.';

  const SERVER_GONE = 'The server cannot be reached: the apply may not have finished, and the printer may still be ' +
    'in user setting mode. Start prnif serve again, reload this page and check the values; if the printer does not ' +
    'answer, switch it off and on again.';

  // What the technician must do after a change that may cut the link.
  function linkCuttingAdvice(item, text) {
    const printer = page.printers[page.current];
    const address = printer ? printer.address : '';
    const value = item.kind === 'number' ? String(parseInteger(text)) : text;
    const then = (item.afterChange || 'this change may cut the link to the printer').replace(/\{value\}/g, value);
    // A new line speed on the serial line this server talks over: the address to use next.
    if (item.lineSpeed && address.startsWith('serial:')) {
      const base = address.split('?')[0];
      return labelOf(item) + ' ' + value + ': once the printer leaves user setting mode ' + then + '. This server, at ' +
        address + ', then no longer reaches it: start prnif serve again with --port "' + base + '?baud=' + value +
        '" and reload this page.';
    }
    return labelOf(item) + ' ' + value + ': once the printer leaves user setting mode ' + then + ' (this server ' +
      'reaches it through ' + (address || 'its --port') + '). Then start prnif serve again with that --port and ' +
      'reload this page.';
  }

  async function apply() {
    const pending = edits();
    if (pending.length === 0 || invalidEdits().length > 0 || page.running) {
      return;
    }
    const cutting = pending.filter(linkCutting);
    if (cutting.length > 0) {
      const advice = cutting.map((item) => linkCuttingAdvice(item, inputOf(item.name).value));
      const yes = await ask('This change may cut the link to the printer', advice.concat(['Apply it anyway?']),
        'Apply and reconnect', 'Do not apply');
      if (!yes) {
        say('Nothing was applied.');
        return;
      }
    }
    const doc = settingsDocument(pending);
    // A rate off the list goes with the force the technician ticked.
    const force = pending.some((item) => offTheList(item, parseInteger(inputOf(item.name).value))) ? '?force=1' : '';
    const sent = new Set(pending.map((item) => item.name));
    let after = null;
    let summary = '';
    await operation('applying the changes', async () => {
      say('Applying ' + plural(pending.length, 'change', 'changes') + '…');
      showProgress(0);
      let reply;
      try {
        reply = await api(printerPath('/apply' + force), { method: 'POST', body: doc });
      } catch (e) {
        alarm(SERVER_GONE);
        say('');
        return;
      }
      if (reply.status !== 200) {
        if (!problemAt(reply)) {
          alarm(reply.status === 502 ? failureText(reply, 'applying the changes') + '. ' + LOST_LINK
            : failureText(reply, 'applying the changes'));
        }
        say('');
        return;
      }
      const report = reply.body;
      showProgress(100);
      after = recordReport(report);
      showResults(report);
      const counts = { unchanged: 0, changed: 0, failed: 0 };
      for (const entry of report.items || []) {
        counts[entry.status] = (counts[entry.status] || 0) + 1;
      }
      const cancelled = report.interrupted && page.cancelling;
      summary = (cancelled ? 'Cancelled: ' : report.interrupted ? 'Interrupted: ' : 'Applied: ') +
        counts.changed + ' changed, ' +
        counts.unchanged + ' unchanged, ' + counts.failed + ' failed.';
      if (report.interrupted) {
        alarm('The apply was ' + (cancelled ? 'cancelled' : 'interrupted (is the server stopping?)') +
          '; the items not written are marked failed. The printer was told to leave user setting mode.');
      } else if (linkLost(report)) {
        alarm((report.failure ? 'The user-setting-mode session failed: ' + report.failure + '. ' : '') + LOST_LINK);
      }
      say(summary + ' Reading the values back…');
      // Show what the printer holds now.
      let reading;
      try {
        reading = await read(undefined, after, sent);
      } catch (e) {
        reading = { ok: false, failures: 0, message: 'the server cannot be reached' };
        alarm(SERVER_GONE);
      }
      if (!reading.ok) {
        summary += ' The values could not be read back: ' + reading.message.replace(/^Reading the printer failed: /, '') + '.';
      } else if (reading.failures > 0) {
        summary += ' ' + plural(reading.failures, 'item', 'items') + ' could not be read back and ' +
          (reading.failures === 1 ? 'is' : 'are') + ' marked unknown.';
      } else {
        summary += ' Values read back.';
      }
      say(summary);
    }, () => ($('results-section').hidden ? null : $('results-title')));
    if (after !== null && !$('results-section').hidden) {
      $('results-section').scrollIntoView({ block: 'nearest' });
    }
  }

  function revert() {
    let unknownCount = 0;
    for (const item of page.items) {
      if (item.writable && changed(item)) {
        inputOf(item.name).value = page.original[item.name] || '';
        unknownCount += unknown(item) ? 1 : 0;
        check(item);
      }
    }
    say(unknownCount ? 'Changes undone. ' + plural(unknownCount, 'item is', 'items are') +
      ' unknown and now blank: press Refresh to read ' + (unknownCount === 1 ? 'it.' : 'them.') : 'Changes undone.');
  }

  // The download's name: the printer's name (the server's, else its
  // Bluetooth name) and the date.
  function downloadName(file) {
    const printer = page.printers[page.current] || {};
    const nameItem = page.items.find((item) => item.printerName);
    const held = nameItem && file[nameItem.section] ? file[nameItem.section][nameItem.key] : undefined;
    const named = printer.name || (typeof held === 'string' && held)
      || 'printer-' + (page.current + 1);
    const safe = named.normalize('NFKD').replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^[-.]+|-+$/g, '') ||
      'printer-' + (page.current + 1);
    const day = new Date();
    const date = day.getFullYear() + '-' + String(day.getMonth() + 1).padStart(2, '0') + '-' +
      String(day.getDate()).padStart(2, '0');
    return safe.slice(0, 60) + '-settings-' + date + '.json';
  }

  async function download() {
    let file = null;
    let notRead = [];
    await operation('downloading the settings', async () => {
      say('Reading the printer for the settings file…');
      const reply = await api(printerPath('/settings-file'));
      if (reply.status !== 200 || !reply.body) {
        alarm(failureText(reply, 'downloading the settings'));
        say('');
        return;
      }
      file = reply.body;
      notRead = Object.keys((file.metadata && file.metadata.notRead) || {});
      say('');
    });
    if (file === null) {
      return;
    }
    const held = Object.keys(file.items || {}).length + Object.keys(file.bluetoothSecurity || {}).length;
    if (held === 0) {
      alarm('No item could be read from the printer, so no settings file was saved: it would not be a backup. ' +
        'Check the link to the printer and press Refresh.');
      return;
    }
    if (notRead.length > 0) {
      const labels = notRead.map((name) => (itemOf(name) ? named(itemOf(name)) : name));
      const yes = await ask('Save an incomplete settings file?',
        [plural(notRead.length, 'item', 'items') + ' could not be read: ' + labels.join(', ') + '.',
          'The file would hold only ' + plural(held, 'item', 'items') + ' and is not a full backup.'],
        'Save the incomplete file', 'Do not save');
      if (!yes) {
        say('No settings file was saved.');
        return;
      }
    }
    const blob = new Blob([JSON.stringify(file, null, 2) + '\n'], { type: 'application/json' });
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = downloadName(file);
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    say(notRead.length ? 'Incomplete settings file ' + link.download + ' saved: ' +
      plural(notRead.length, 'item is', 'items are') + ' missing.' : 'Settings file ' + link.download + ' saved.');
  }

  // A refused document's problems shown against their items
  // ("$.items['baud-rate']", "$.bluetoothSecurity['R']"); false when one has no item.
  function problemAt(reply) {
    const problems = (reply.body && reply.body.problems) || [];
    let all = problems.length > 0;
    let first = null;
    for (const entry of problems) {
      const item = problemItem(entry);
      if (!item) {
        all = false;
        continue;
      }
      $('error-' + item.name).textContent = 'Refused: ' + entry.message;
      inputOf(item.name).setAttribute('aria-invalid', 'true');
      first = first || item;
    }
    if (first) {
      inputOf(first.name).focus();
    }
    return all;
  }

  function problemItem(entry) {
    const match = /^\$\.(items|bluetoothSecurity)\['([^']+)'\]/.exec(entry.path || '');
    return match && page.items.find((i) => i.section === match[1] && i.key === match[2]);
  }

  // A refused file's problems, each beside the file's own value; the fields
  // keep the printer's values.
  function showUploadProblems(name, doc, reply) {
    const problems = (reply.body && reply.body.problems) ||
      [{ path: (reply.body && reply.body.path) || '$', message: (reply.body && reply.body.message) || 'refused' }];
    const body = $('upload-problems-table').tBodies[0];
    body.textContent = '';
    for (const entry of problems) {
      const item = problemItem(entry);
      const match = /^\$\.(\w+)\['([^']+)'\]/.exec(entry.path || '');
      const value = match && doc[match[1]] ? doc[match[1]][match[2]] : undefined;
      const row = body.insertRow();
      const cells = [item ? named(item) : entry.path,
        value === undefined ? '' : item && item.secret && !page.reveal ? 'hidden' : item ? shownCell(item, value)
          : JSON.stringify(value),
        entry.message];
      for (const text of cells) {
        row.insertCell().textContent = text;
      }
    }
    $('upload-problems-text').textContent = 'The file ' + name + ' was refused and nothing was changed: ' +
      plural(problems.length, 'problem', 'problems') + '. The fields still hold the printer\'s values.';
    $('upload-problems').hidden = false;
  }

  async function upload(file) {
    $('upload-problems').hidden = true;
    let doc;
    try {
      doc = JSON.parse(await file.text());
    } catch (e) {
      alarm('The file ' + file.name + ' is not JSON: ' + e.message);
      return;
    }
    let refused = false;
    await operation('checking the settings file', async () => {
      say('Comparing ' + file.name + ' with the printer…');
      const reply = await api(printerPath('/check'), { method: 'POST', body: doc });
      if (reply.status === 400) {
        showUploadProblems(file.name, doc, reply);
        alarm('The settings file ' + file.name + ' was refused; its problems are listed above the fields.');
        say('');
        refused = true;
        return;
      }
      if (reply.status !== 200) {
        alarm(failureText(reply, 'checking the settings file ' + file.name));
        say('');
        return;
      }
      // The values come from the file itself (the server sends no secret back).
      let count = 0;
      for (const entry of reply.body.items || []) {
        const item = itemOf(entry.item);
        const value = item && item.writable && doc[item.section] ? doc[item.section][item.key] : undefined;
        if (value === undefined) {
          continue;
        }
        inputOf(item.name).value = shown(item, value);
        check(item);
        count += changed(item) ? 1 : 0;
      }
      say(count === 0 ? 'The printer already holds the settings of ' + file.name + '.'
        : file.name + ': ' + plural(count, 'item differs and is', 'items differ and are') +
          ' marked changed. Press Apply changes to write them.');
    }, () => (refused ? $('upload-problems-title') : null));
    if (refused) {
      $('upload-problems').scrollIntoView({ block: 'nearest' });
    }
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

  // ----- progress events -----

  // The one place that opens the server's event stream: server-sent events
  // read through fetch, so that the token travels in a header. One stream for
  // every printer where the server has it, else the shown printer's own; the
  // events name their printer either way. Reconnects after a second.
  async function follow() {
    if (page.stream) {
      page.stream.abort();
    }
    const controller = new AbortController();
    page.stream = controller;
    const candidates = page.streamUrl === undefined ? ['/api/events', null] : [page.streamUrl];
    for (;;) {
      for (const candidate of candidates) {
        const url = candidate || '/api/printers/' + page.current + '/events';
        try {
          const response = await fetch(url,
            { headers: { 'X-Prnif-Token': page.token, Accept: 'text/event-stream' }, signal: controller.signal,
              cache: 'no-store' });
          if (response.status === 404 && candidate !== null) {
            continue; // no shared stream: the printer's own
          }
          if (response.status !== 200) {
            break;
          }
          page.streamUrl = candidate;
          await readEvents(response);
        } catch (e) {
          if (controller.signal.aborted) {
            return;
          }
        }
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
      if (controller.signal.aborted) {
        return;
      }
    }
  }

  async function readEvents(response) {
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) {
        return;
      }
      buffer += decoder.decode(value, { stream: true }).replace(/\r\n?/g, '\n');
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        handleEvent(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
      }
    }
  }

  function handleEvent(block) {
    let name = 'message';
    let data = '';
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) {
        name = line.slice(6).trim();
      } else if (line.startsWith('data:')) {
        data += line.slice(5).replace(/^ /, '');
      }
    }
    if (!data) {
      return;
    }
    let event;
    try {
      event = JSON.parse(data);
    } catch (e) {
      return;
    }
    if (event.printer !== page.current) {
      return;
    }
    if (name === 'start' && page.running) {
      page.ownStarts += 1;
    }
    if (name === 'end') {
      if (page.ownStarts > 0) {
        page.ownStarts -= 1;
      } else if (event.operation === 'apply' && !page.running) {
        say('Another page changed the settings of this printer. Press Refresh to see what it holds now.');
      }
      return;
    }
    // Within an operation the bar only rises: its events may trail the reply
    // that already showed it complete, and the read-back after an apply does
    // not start it again.
    if (page.running && name === 'progress' && event.percent > $('progress').value) {
      showProgress(event.percent);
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
      button.textContent = 'Printer ' + (printer.id + 1) + ': ' + (printer.name ? printer.name + ', ' : '') +
        printer.address;
      button.addEventListener('click', () => switchTo(printer.id));
      entry.appendChild(button);
      list.appendChild(entry);
    }
    $('printers-nav').hidden = page.printers.length < 2;
  }

  async function switchTo(id) {
    if (id === page.current || page.running) {
      return;
    }
    if (await mayDiscard('switch printers')) {
      await select(id);
    }
  }

  async function select(id, started) {
    page.current = id;
    for (const printer of page.printers) {
      $('printer-' + printer.id).setAttribute('aria-current', printer.id === id ? 'true' : 'false');
    }
    const printer = page.printers[id];
    $('printer-title').textContent = 'Printer ' + (id + 1) + ': ' + (printer.name ? printer.name + ', ' : '') +
      printer.address + (printer.builtIn ? ' (built-in simulated printer)' : '');
    $('results-section').hidden = true;
    $('upload-problems').hidden = true;
    $('trace').textContent = '';
    $('trace-box').open = false;
    // Nothing is known of this printer until it is read.
    page.notes = {};
    for (const item of page.items) {
      page.original[item.name] = null;
      inputOf(item.name).value = '';
    }
    showProgress(0);
    if (page.streamUrl !== '/api/events') {
      follow();
    }
    await refresh(started);
  }

  async function start() {
    // The first printer's values are asked for at once, beside the item list;
    // boot.js has sent these requests already when the page carried the token.
    const early = window.prnifFirst && window.prnifFirst.token === page.token ? window.prnifFirst : null;
    window.prnifFirst = undefined;
    const sent = (path, name) => answerOf(early ? early[name] : request(path));
    const first = sent('/api/printers/0/settings', 'settings');
    const [items, printers] = await Promise.all([sent('/api/items', 'items'), sent('/api/printers', 'printers')]);
    if (items.status === 403 || printers.status === 403) {
      sessionStorage.removeItem('prnif-token');
      askToken(page.tokenFromPage ? 'This page no longer matches the server (it was restarted): reload the page.'
        : 'The token was not accepted.');
      return;
    }
    page.groups = items.body.groups;
    page.items = items.body.items;
    page.printers = printers.body.printers;
    page.reveal = printers.body.reveal;
    // A printer that answers at once gets its form built and filled in one
    // go, laid out once; a slower one shows the empty form and the progress
    // meanwhile.
    await Promise.race([first, new Promise((resolve) => setTimeout(resolve, 150))]);
    buildPrinterList();
    buildForm();
    $('printer').hidden = false;
    $('action-bar').hidden = false;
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
    $('refresh').addEventListener('click', refreshPressed);
    $('apply').addEventListener('click', apply);
    $('revert').addEventListener('click', revert);
    $('cancel').addEventListener('click', cancel);
    $('download').addEventListener('click', download);
    $('upload').addEventListener('change', (e) => {
      const file = e.target.files[0];
      e.target.value = '';
      if (file) {
        upload(file);
      }
    });
    // The form is never submitted: Apply changes is the only way to write.
    $('settings').addEventListener('submit', (e) => e.preventDefault());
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
    // Leaving the page with edits not applied, or during an operation, asks first.
    window.addEventListener('beforeunload', (e) => {
      if (page.running || (page.items.length > 0 && edits().length > 0)) {
        e.preventDefault();
        e.returnValue = '';
      }
    });

    // The server's own page carries its token; with --token it is typed in,
    // or given after '#token=' in the address (never sent to the server there).
    const meta = document.querySelector('meta[name="prnif-token"]').content;
    const fromHash = /(?:^#|&)token=([^&]+)/.exec(location.hash);
    if (fromHash) {
      history.replaceState(null, '', location.pathname);
    }
    page.tokenFromPage = Boolean(meta);
    page.token = meta || (fromHash && decodeURIComponent(fromHash[1])) || sessionStorage.getItem('prnif-token') || '';
    if (page.token) {
      start();
    } else {
      askToken('');
    }
  }

  init();
})();
