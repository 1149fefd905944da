// The live panel page: one card per gauge, driven through gaugehost's JSON API.
// Every action answers with the gauge's new state; the card redraws from it,
// reloads the picture when its version moved and fetches the new log entries.
'use strict';

const LOG_ROWS = 600;  // rows kept on the page per gauge; the server keeps more
const SVG = 'http://www.w3.org/2000/svg';

class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const BUSY_TRIES = 4;          // a request refused as busy (503) is sent again at most this often
const BUSY_LONGEST_WAIT = 8000;  // ms between two tries at most

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// One API request. A 503 means the gauge (or the server) is busy and did
// nothing: the request waits as long as Retry-After says, longer each time
// and a little at random so that many cards do not come back at once, and
// goes again.
async function call(method, path, body) {
  const init = {method, headers: {}};
  if (method === 'POST') {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body ?? {});
  }
  for (let attempt = 1; ; attempt++) {
    const response = await fetch(path, init);
    let data = null;
    try {
      data = await response.json();
    } catch {
      data = null;
    }
    if (response.ok) return data;
    const error = new ApiError(response.status, data?.error ?? `${response.status} ${response.statusText}`);
    if (response.status !== 503 || attempt >= BUSY_TRIES) throw error;
    const asked = Number(response.headers.get('Retry-After')) || 1;
    await sleep(Math.min(asked * 1000 * 2 ** (attempt - 1), BUSY_LONGEST_WAIT) * (1 + Math.random() / 2));
  }
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// The first child area holding the point, as the host picks it.
function areaAt(areas, x, y) {
  return areas.find(a => a.kind === 'child' && x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height);
}

function describeArea(area) {
  if (!area) return 'no area';
  const what = area.handler ? `handler ${area.handler}` : area.event ? `sends ${area.event}` : 'does nothing';
  return `area ${area.number} (${area.x},${area.y} ${area.width}×${area.height}) · ${what}`;
}

class GaugeCard {
  constructor(state) {
    this.index = state.index;
    this.state = null;
    this.logNext = 0;
    this.logPull = null;
    this.newestAction = null;  // the log's row of the newest action, kept while older rows go
    this.pictureVersion = null;
    this.variableRows = new Map();
    this.areasKey = '';
    this.autoRate = 0;
    this.autoTimer = null;

    this.root = document.getElementById('gauge-card').content.firstElementChild.cloneNode(true);
    this.root.dataset.gauge = String(this.index);
    const $ = selector => this.root.querySelector(selector);
    this.el = {
      name: $('.card-name'), file: $('.card-file'), status: $('.card-status'),
      restart: $('.restart-button'), saveScenario: $('.save-scenario'), restarted: $('.card-restarted'),
      error: $('.card-error'), errorTitle: $('.card-error-title'), errorMessage: $('.card-error-message'),
      picture: $('.picture'), img: $('.picture-img'), areas: $('.areas'), mark: $('.click-mark'),
      readout: $('.readout'), lastAction: $('.last-action'),
      variables: $('.variables'), notice: $('.notice'), windows: $('.windows'),
      refresh: $('.refresh-button'), autoRate: $('.auto-rate'), refreshCount: $('.refresh-count'),
      log: $('.log'), showRefresh: $('.show-refresh'), clearLog: $('.clear-log'),
    };

    this.el.picture.addEventListener('click', event => this.clickPicture(event));
    this.el.picture.addEventListener('mousemove', event => this.hover(event));
    this.el.picture.addEventListener('mouseleave', () => this.hover(null));
    this.el.refresh.addEventListener('click', () => this.act('refresh', {}));
    this.el.restart.addEventListener('click', () => this.restart());
    this.el.saveScenario.href = `${this.base}/scenario`;
    this.el.autoRate.addEventListener('change', () => this.setAutoRate(Number(this.el.autoRate.value)));
    this.el.showRefresh.addEventListener('change', () =>
      this.el.log.classList.toggle('with-refresh', this.el.showRefresh.checked));
    this.el.clearLog.addEventListener('click', () => this.el.log.replaceChildren());

    this.update(state);
    this.pullLog();
  }

  get base() { return `/api/gauges/${this.index}`; }
  get running() { return this.state?.status === 'running'; }

  // --- state -------------------------------------------------------------

  update(state) {
    // Answers can cross on the way (a click during automatic refreshes): the
    // log position only grows, so an older state never replaces a newer one.
    if (this.state && state.log_end < this.state.log_end) return;
    this.state = state;
    const el = this.el;
    el.name.textContent = state.name;
    el.file.textContent = state.file;
    el.saveScenario.download = `${state.name}.scenario`;
    el.saveScenario.hidden = !this.running;
    el.restarted.hidden = !state.restart;
    if (state.restart) {
      const {why, count} = state.restart;
      const times = count === 1 ? '' : ` (${count} times)`;
      el.restarted.textContent = (why.startsWith('reload: ') ? `Reloaded${times}: ${why.slice(8)}`
        : `Restarted${times} from load`) + '; the declared variables kept their values';
    }
    el.status.textContent = this.running ? 'running' : 'stopped';
    this.root.classList.toggle('stopped', !this.running);
    // A module that never drew has nothing to show but its error and log.
    this.root.classList.toggle('unloaded', !this.running && !state.picture);

    el.error.hidden = !state.error;
    if (state.error) {
      const e = state.error;
      // The message itself names the routine and the address.
      const stopped = 'the gauge takes no more actions until it is restarted';
      el.errorTitle.textContent = e.kind === 'module fault' ? `Module fault during ${e.during}: ${stopped}`
        : e.kind === 'load error' ? 'The module cannot be loaded'
        : `The gauge stopped (${e.during === 'idle' ? 'while idle' : `during ${e.during}`}): ${stopped}`;
      el.errorMessage.textContent = e.message;
      this.setAutoRate(0);
    }

    const picture = state.picture;
    el.picture.hidden = !picture;
    if (picture && picture.version !== this.pictureVersion) {
      this.pictureVersion = picture.version;
      el.img.width = picture.width * picture.scale;
      el.img.height = picture.height * picture.scale;
      el.img.src = `${this.base}/picture.png?v=${picture.version}`;
      el.img.alt = `${state.name} as the host draws it`;
    }
    this.drawAreas();
    this.showVariables();
    this.showWindows();
    el.refreshCount.textContent = `${state.refreshes} refreshes`;
    for (const control of this.root.querySelectorAll('button:not(.link), input, select'))
      if (!control.classList.contains('show-refresh') && control !== el.restart) control.disabled = !this.running;
    if (state.log_end > this.logNext) this.pullLog();
  }

  showWindows() {
    const texts = this.state.texts;
    const spans = [...this.el.windows.children];
    if (spans.length !== texts.length) {
      this.el.windows.replaceChildren(...texts.map((_, i) => {
        const span = element('span', 'window-text');
        span.title = `window ${i + 1}`;
        return span;
      }));
    }
    texts.forEach((text, i) => {
      const span = this.el.windows.children[i];
      span.textContent = text === '' ? '·' : text;
      span.classList.toggle('empty', text === '');
      span.dataset.text = text;
    });
    if (texts.length === 0) this.el.windows.replaceChildren(element('span', 'dim', 'no text windows'));
  }

  showVariables() {
    const variables = this.state.variables;
    const key = variables.map(v => v.token).join(',');
    if (key !== this.variablesKey) {
      this.variablesKey = key;
      this.variableRows.clear();
      this.el.variables.replaceChildren(...variables.map(v => this.variableRow(v)));
      if (variables.length === 0) this.el.variables.replaceChildren(element('p', 'dim', 'The gauge reads no variables.'));
    }
    for (const v of variables) {
      const row = this.variableRows.get(v.token);
      row.value.textContent = v.text;
      if (document.activeElement !== row.input) row.input.value = v.text;
      if (row.toggle) row.toggle.checked = v.value !== 0;
    }
  }

  variableRow(v) {
    const row = element('div', 'variable');
    row.dataset.token = String(v.token);
    const name = element('span', 'variable-name', v.name);
    name.append(element('span', 'variable-token', ` · token ${v.number ?? v.token}`));
    if (v.meaning) name.title = v.meaning;
    const value = element('span', 'variable-value');
    const form = element('form', 'variable-form');
    const input = element('input');
    input.type = 'text';
    input.spellcheck = false;
    input.autocomplete = 'off';
    input.placeholder = v.integer ? 'e.g. 0x1234' : 'e.g. 1 or 0.5';
    input.setAttribute('aria-label', v.name);
    const set = element('button', 'secondary', 'Set');
    set.type = 'submit';
    form.append(input, set);
    form.addEventListener('submit', event => {
      event.preventDefault();
      this.setVariable(v.token, input.value.trim());
    });
    let toggle = null;
    if (!v.integer) {
      // Switch-like variables (a lamp) get a switch beside the field: on is 1, off is 0.
      const label = element('label', 'switch');
      toggle = element('input');
      toggle.type = 'checkbox';
      toggle.setAttribute('aria-label', `${v.name} on or off`);
      toggle.addEventListener('change', () => this.setVariable(v.token, toggle.checked ? 1 : 0));
      label.append(toggle, document.createTextNode('on'));
      form.append(label);
    }
    row.append(name, value, form);
    this.variableRows.set(v.token, {input, value, toggle});
    return row;
  }

  drawAreas() {
    const picture = this.state.picture;
    const areas = this.state.mouse_areas.filter(a => a.kind === 'child');
    const key = picture ? `${picture.width}x${picture.height}:${JSON.stringify(areas)}` : '';
    if (key === this.areasKey) return;
    this.areasKey = key;
    const svg = this.el.areas;
    svg.replaceChildren();
    if (!picture) return;
    svg.setAttribute('viewBox', `0 0 ${picture.width} ${picture.height}`);
    svg.setAttribute('preserveAspectRatio', 'none');
    for (const area of areas) {
      const rect = document.createElementNS(SVG, 'rect');
      for (const [name, value] of Object.entries({x: area.x, y: area.y, width: area.width, height: area.height}))
        rect.setAttribute(name, String(value));
      rect.dataset.area = String(area.number);
      const title = document.createElementNS(SVG, 'title');
      title.textContent = describeArea(area);
      rect.append(title);
      const label = document.createElementNS(SVG, 'text');
      label.setAttribute('x', String(area.x + 2));
      label.setAttribute('y', String(area.y + 9));
      label.textContent = String(area.number);
      svg.append(rect, label);
    }
  }

  // --- the picture ---------------------------------------------------------

  // Page pixels to panel pixels: the picture may be drawn enlarged (the
  // server's scale) and shrunk again by the page's width.
  panelPoint(event) {
    const picture = this.state.picture;
    const box = this.el.img.getBoundingClientRect();
    const x = Math.floor((event.clientX - box.left) * picture.width / box.width);
    const y = Math.floor((event.clientY - box.top) * picture.height / box.height);
    return {
      x: Math.min(Math.max(x, 0), picture.width - 1),
      y: Math.min(Math.max(y, 0), picture.height - 1),
      left: event.clientX - box.left,
      top: event.clientY - box.top,
    };
  }

  hover(event) {
    for (const rect of this.el.areas.querySelectorAll('rect.hot')) rect.classList.remove('hot');
    if (!event || !this.state.picture) {
      this.el.readout.innerHTML = '&nbsp;';
      return;
    }
    const point = this.panelPoint(event);
    const area = areaAt(this.state.mouse_areas, point.x, point.y);
    if (area) this.el.areas.querySelector(`rect[data-area="${area.number}"]`)?.classList.add('hot');
    this.el.readout.textContent = `x ${point.x}, y ${point.y} · ${describeArea(area)}`;
  }

  async clickPicture(event) {
    if (!this.running || !this.state.picture) return;
    const point = this.panelPoint(event);
    const mark = this.el.mark.cloneNode();
    mark.hidden = false;
    mark.style.left = `${point.left}px`;
    mark.style.top = `${point.top}px`;
    this.el.picture.append(mark);
    setTimeout(() => mark.remove(), 500);
    const result = await this.act('click', {x: point.x, y: point.y});
    if (!result) return;
    const area = result.area ? this.state.mouse_areas[result.area - 1] : null;
    const events = result.events.map(e => e.from_area ? `${e.name} (area event)` : `${e.name} ${e.text}`);
    this.el.lastAction.textContent = `click ${point.x},${point.y} → ${describeArea(area)}` +
      (result.handler_ran ? ' · handler ran' : '') + (events.length ? ` · ${events.join(', ')}` : '');
  }

  // --- actions -------------------------------------------------------------

  async setVariable(token, value) {
    const result = await this.act('variables', {token, value});
    if (result) {
      const v = this.state.variables.find(v => v.token === token);
      this.el.lastAction.textContent = `set ${v?.name ?? token} = ${v?.text ?? value}`;
    }
  }

  // Runs one action; a refusal shows beside the variables, a fault stops the card.
  async act(what, body) {
    this.el.notice.hidden = true;
    try {
      const result = await call('POST', `${this.base}/${what}`, body);
      this.update(result.gauge);
      return result;
    } catch (error) {
      if (error instanceof ApiError && error.status === 409) {
        await this.reload();
      } else {
        this.el.notice.textContent = error.message;
        this.el.notice.hidden = false;
      }
      return null;
    }
  }

  async restart() {
    this.el.restart.disabled = true;
    try {
      const result = await this.act('restart', {});
      if (result) this.el.lastAction.textContent = 'restarted from load';
    } finally {
      this.el.restart.disabled = false;
    }
  }

  async reload() {
    try {
      this.update(await call('GET', this.base));
    } catch (error) {
      setServerStatus(`cannot reach the server: ${error.message}`, true);
    }
  }

  setAutoRate(rate) {
    this.autoRate = rate;
    this.el.autoRate.value = String(rate);
    clearTimeout(this.autoTimer);
    this.autoTimer = null;
    if (rate > 0) this.autoTick();
  }

  // Refreshes at the chosen rate; the next refresh waits for the last answer,
  // so a slow gauge is never asked twice at once.
  async autoTick() {
    const rate = this.autoRate;
    if (!rate || !this.running) return;
    const started = performance.now();
    await this.act('refresh', {automatic: true});
    if (this.autoRate !== rate) return;
    const wait = Math.max(0, 1000 / rate - (performance.now() - started));
    this.autoTimer = setTimeout(() => this.autoTick(), wait);
  }

  // --- the log -------------------------------------------------------------

  // One pull at a time; entries logged while it ran are pulled right after,
  // as long as pulling makes progress.
  pullLog() {
    if (this.logPull) return this.logPull;
    const from = this.logNext;
    this.logPull = this.pullLogNow().finally(() => {
      this.logPull = null;
      if (this.logNext > from && this.state.log_end > this.logNext) this.pullLog();
    });
    return this.logPull;
  }

  async pullLogNow() {
    try {
      for (;;) {
        const page = await call('GET', `${this.base}/log?since=${this.logNext}`);
        if (page.end < this.logNext) {  // a restarted server: start over
          this.logNext = 0;
          this.el.log.replaceChildren();
          continue;
        }
        this.appendLog(page);
        this.logNext = page.next;
        if (page.next >= page.end) break;
      }
    } catch (error) {
      setServerStatus(`cannot read the log: ${error.message}`, true);
    }
  }

  // A page of the log from this.logNext on. Numbers with no entry are
  // entries the server's log dropped: a row says how many, where they were.
  appendLog(page) {
    const log = this.el.log;
    const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 8;
    let expected = this.logNext;
    const gapUpTo = seq => {
      if (seq <= expected) return;
      const count = seq - expected;
      const row = element('li', 'kind-dropped');
      row.dataset.seq = String(expected);
      row.dataset.dropped = String(count);
      const text = `${count.toLocaleString('en')} ${entries(count)} dropped by the server's log`;
      row.append(element('span', 'seq', String(expected)), element('span', 'ctx', ''), element('span', 'text', text));
      log.append(row);
    };
    for (const entry of page.entries) {
      gapUpTo(entry.seq);
      const row = element('li', `kind-${entry.kind}`);
      // Refreshes repeat the same calls; they show only when asked for.
      if ((entry.kind === 'call' && entry.context === 'refresh') || (entry.kind === 'action' && entry.context === 'auto-refresh'))
        row.classList.add('hidden-refresh');
      row.dataset.kind = entry.kind;
      row.dataset.seq = String(entry.seq);
      if (entry.event) row.dataset.event = entry.event;
      row.append(element('span', 'seq', String(entry.seq)), element('span', 'ctx', entry.context),
                 element('span', 'text', entry.text));
      log.append(row);
      if (entry.kind === 'action') this.newestAction = row;
      expected = entry.seq + 1;
    }
    gapUpTo(page.next);
    this.trimLog();
    if (atBottom) log.scrollTop = log.scrollHeight;
  }

  // The page keeps the newest LOG_ROWS rows and, above them, the newest
  // action's row, so an action that logged more than that still shows what
  // caused it: the rows left out after it fold into one that says how many
  // entries it stands for, and how many of those the server's log dropped.
  trimLog() {
    const log = this.el.log;
    const action = this.newestAction?.isConnected ? this.newestAction : null;
    while (log.children.length > LOG_ROWS) {
      if (log.firstElementChild !== action) {
        log.firstElementChild.remove();
        continue;
      }
      let fold = action.nextElementSibling;
      if (!fold?.classList.contains('kind-folded')) {
        fold = element('li', 'kind-folded');
        fold.dataset.dropped = '0';
        fold.append(element('span', 'seq', '…'), element('span', 'ctx', ''), element('span', 'text'));
        action.after(fold);
      }
      const leftOut = fold.nextElementSibling;
      const after = leftOut?.nextElementSibling;
      if (!after) break;
      fold.dataset.dropped = String(Number(fold.dataset.dropped) + Number(leftOut.dataset.dropped ?? 0));
      leftOut.remove();
      const count = Number(after.dataset.seq) - Number(action.dataset.seq) - 1;
      const dropped = Number(fold.dataset.dropped);
      fold.lastElementChild.textContent = `${count.toLocaleString('en')} ${entries(count)} not shown here` +
        (dropped ? `; the server's log dropped ${dropped.toLocaleString('en')} of them` : '');
    }
  }
}

function entries(count) {
  return count === 1 ? 'entry' : 'entries';
}

function setServerStatus(text, bad = false) {
  const status = document.getElementById('server-status');
  status.textContent = text;
  status.style.color = bad ? 'var(--bad)' : '';
}

const WATCH_INTERVAL = 1000;  // ms between two looks at every gauge's state

// Follows what changes without the page asking: a gauge reloaded from disk
// or restarted elsewhere, a worker that died. The list answers from what the
// server keeps, so this costs the gauges nothing.
async function watchStates(cards) {
  for (;;) {
    await sleep(WATCH_INTERVAL);
    try {
      const {gauges} = await call('GET', '/api/gauges');
      // Only a gauge whose log moved changed: the others' forms are left as the user has them.
      gauges.forEach((state, i) => {
        if (cards[i] && state.log_end !== cards[i].state?.log_end) cards[i].update(state);
      });
    } catch (error) {
      setServerStatus(`cannot reach the server: ${error.message}`, true);
    }
  }
}

async function start() {
  try {
    const {scale, gauges} = await call('GET', '/api/gauges');
    const main = document.getElementById('gauges');
    const cards = gauges.map(state => new GaugeCard(state));
    for (const card of cards) main.append(card.root);
    watchStates(cards);
    setServerStatus(`${gauges.length} ${gauges.length === 1 ? 'gauge' : 'gauges'} · drawn at ${scale}× · ${location.host}`);
    document.body.dataset.ready = 'true';
  } catch (error) {
    setServerStatus(`cannot reach the server: ${error.message}`, true);
  }
}

start();
