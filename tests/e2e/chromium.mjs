// Headless Chromium driven over its DevTools protocol, with nothing but
// Node: the browser is started with --remote-debugging-pipe, so requests go
// out on its file descriptor 3 and answers and events come back on 4, each
// message JSON ended by a NUL byte. One page, and the few things a test of a
// page needs: run a function in it, wait for a condition, move and click the
// mouse at a point of an element, type, press Enter, pick an option, take a
// screenshot, and hear about errors the page logs.
import {spawn} from 'node:child_process';
import {writeFileSync} from 'node:fs';

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
const ANSWER_TIMEOUT = 30000;

class Connection {
  constructor(toBrowser, fromBrowser, describeExit) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    this.closed = null;
    let buffered = '';
    fromBrowser.setEncoding('utf8');
    fromBrowser.on('data', chunk => {
      buffered += chunk;
      for (let end = buffered.indexOf('\0'); end !== -1; end = buffered.indexOf('\0')) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        this.dispatch(message);
      }
    });
    fromBrowser.on('close', () => {
      this.closed = describeExit();
      for (const {reject, method} of this.pending.values()) reject(new Error(`${method}: ${this.closed}`));
      this.pending.clear();
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
      return;
    }
    for (const listener of this.listeners.get(message.method) ?? []) listener(message.params, message.sessionId);
  }

  // Sends one request; its answer settles the promise, or a browser that
  // ends or stays silent for ANSWER_TIMEOUT ms rejects it.
  send(method, params = {}, sessionId = undefined) {
    if (this.closed) return Promise.reject(new Error(`${method}: ${this.closed}`));
    const id = this.nextId++;
    this.toBrowser.write(JSON.stringify({id, method, params, ...(sessionId ? {sessionId} : {})}) + '\0');
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer from chromium in ${ANSWER_TIMEOUT} ms`));
      }, ANSWER_TIMEOUT);
      const settle = settler => value => { clearTimeout(timer); settler(value); };
      this.pending.set(id, {resolve: settle(resolve), reject: settle(reject), method});
    });
  }

  on(method, listener) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(listener);
  }
}

// Starts Chromium and opens one page of the given viewport. `onError` hears
// every uncaught exception and console error of the page; failed loads,
// which the page shows itself, are left out.
export async function launch({executablePath, userDataDir, args = [], viewport, onError}) {
  const child = spawn(executablePath,
                      [...args, '--remote-debugging-pipe', `--user-data-dir=${userDataDir}`, 'about:blank'],
                      {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
  let log = '';
  child.stderr.on('data', chunk => { log = (log + chunk).slice(-4000); });
  const exited = new Promise(resolve => child.on('exit', (code, signal) => resolve({code, signal})));
  let exitNote = null;
  exited.then(({code, signal}) => { exitNote = `chromium ended (${signal ?? code})`; });
  const connection = new Connection(child.stdio[3], child.stdio[4],
                                    () => `${exitNote ?? 'chromium closed its pipe'}; its last output:\n${log}`);
  child.stdio[3].on('error', () => {});  // a write after the browser ended: the pending call reports it

  const {targetId} = await connection.send('Target.createTarget', {url: 'about:blank'});
  const {sessionId} = await connection.send('Target.attachToTarget', {targetId, flatten: true});
  const page = new Page(connection, sessionId, viewport);
  connection.on('Runtime.exceptionThrown', ({exceptionDetails}, session) => {
    if (session === sessionId) onError?.(exceptionDetails.exception?.description ?? exceptionDetails.text);
  });
  connection.on('Runtime.consoleAPICalled', ({type, args}, session) => {
    if (session === sessionId && type === 'error')
      onError?.(args.map(arg => arg.value ?? arg.description ?? '').join(' '));
  });
  connection.on('Log.entryAdded', ({entry}, session) => {
    if (session === sessionId && entry.level === 'error' && entry.source !== 'network') onError?.(entry.text);
  });
  for (const domain of ['Page', 'Runtime', 'Log']) await page.send(`${domain}.enable`);
  await page.send('Emulation.setDeviceMetricsOverride',
                  {width: viewport.width, height: viewport.height, deviceScaleFactor: 1, mobile: false});

  const close = async () => {
    await connection.send('Browser.close').catch(() => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(timer);
  };
  return {page, close};
}

export class Page {
  constructor(connection, sessionId, viewport) {
    this.connection = connection;
    this.sessionId = sessionId;
    this.viewport = viewport;
  }

  send(method, params) { return this.connection.send(method, params, this.sessionId); }

  async goto(url) {
    const {errorText} = await this.send('Page.navigate', {url});
    if (errorText) throw new Error(`loading ${url}: ${errorText}`);
  }

  // Runs fn(...args) in the page (args and result as JSON) and awaits it.
  async evaluate(fn, ...args) {
    const {result, exceptionDetails} = await this.send('Runtime.evaluate', {
      expression: `(${fn})(...${JSON.stringify(args)})`, awaitPromise: true, returnByValue: true});
    if (exceptionDetails)
      throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  // Waits until fn(...args) in the page is truthy, and returns its value.
  async waitFor(fn, args = [], {timeout = 10000, what = String(fn)} = {}) {
    for (const deadline = Date.now() + timeout;;) {
      const value = await this.evaluate(fn, ...args);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`waited ${timeout} ms for ${what}`);
      await sleep(50);
    }
  }

  waitForSelector(selector, options) {
    return this.waitFor(s => document.querySelector(s) !== null, [selector], {what: selector, ...options});
  }

  text(selector) {
    return this.evaluate(s => {
      const element = document.querySelector(s);
      if (!element) throw new Error(`no element ${s}`);
      return element.textContent;
    }, selector);
  }

  // The element's box in CSS pixels of the viewport, after scrolling it into view.
  box(selector) {
    return this.evaluate(s => {
      const element = document.querySelector(s);
      if (!element) throw new Error(`no element ${s}`);
      element.scrollIntoView({block: 'center', inline: 'center'});
      const {x, y, width, height} = element.getBoundingClientRect();
      return {x, y, width, height};
    }, selector);
  }

  // The viewport point at `position` within the element (its centre by default).
  async point(selector, position) {
    const box = await this.box(selector);
    return {x: box.x + (position?.x ?? box.width / 2), y: box.y + (position?.y ?? box.height / 2)};
  }

  async hover(selector, position) {
    const {x, y} = await this.point(selector, position);
    await this.send('Input.dispatchMouseEvent', {type: 'mouseMoved', x, y});
  }

  async click(selector, position) {
    const {x, y} = await this.point(selector, position);
    await this.send('Input.dispatchMouseEvent', {type: 'mouseMoved', x, y});
    for (const type of ['mousePressed', 'mouseReleased'])
      await this.send('Input.dispatchMouseEvent', {type, x, y, button: 'left', buttons: 1, clickCount: 1});
  }

  // Replaces the text of an input field with `text`, as typing would.
  async fill(selector, text) {
    await this.evaluate(s => {
      const field = document.querySelector(s);
      if (!field) throw new Error(`no element ${s}`);
      field.focus();
      field.select();
    }, selector);
    await this.send('Input.insertText', {text});
  }

  // Presses Enter in the focused field, which submits its form.
  async pressEnter() {
    const key = {key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13};
    await this.send('Input.dispatchKeyEvent', {type: 'keyDown', text: '\r', ...key});
    await this.send('Input.dispatchKeyEvent', {type: 'keyUp', ...key});
  }

  // Picks an option of a <select>, as choosing it from the list does.
  selectOption(selector, value) {
    return this.evaluate((s, v) => {
      const select = document.querySelector(s);
      if (!select) throw new Error(`no element ${s}`);
      select.value = v;
      if (select.value !== v) throw new Error(`${s} has no option ${v}`);
      select.dispatchEvent(new Event('input', {bubbles: true}));
      select.dispatchEvent(new Event('change', {bubbles: true}));
    }, selector, value);
  }

  // A PNG of the whole page, not only the viewport, and at least as wide as
  // the viewport (the content's width leaves out a scroll bar).
  async screenshot(path) {
    const {cssContentSize: {width, height}} = await this.send('Page.getLayoutMetrics');
    const {data} = await this.send('Page.captureScreenshot', {
      format: 'png', captureBeyondViewport: true,
      clip: {x: 0, y: 0, width: Math.max(Math.ceil(width), this.viewport.width),
             height: Math.max(Math.ceil(height), this.viewport.height), scale: 1}});
    writeFileSync(path, Buffer.from(data, 'base64'));
  }
}

export {sleep};
