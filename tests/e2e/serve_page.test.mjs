// The live panel page as a panel builder uses it, in headless Chromium:
// `gaugehost serve` with both modules, a click on the transponder's second
// knob, the radio's lamp switched on and off, and a screenshot for the docs.
//
// Environment (set by tests/e2e/CMakeLists.txt):
//   GAUGEHOST      the gaugehost binary
//   ZARN_DIST_DIR  the folder holding Zarn.transponder.gau and Zarn.radio.gau
//   SCREENSHOT     where the page's screenshot goes (docs/serve-page.png)
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {existsSync, mkdtempSync, mkdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {basename, dirname, join, resolve} from 'node:path';
import {launch, sleep} from './chromium.mjs';

const CHROMIUM = '/usr/bin/chromium';
const SCALE = 2;
const DIST = resolve(process.env.ZARN_DIST_DIR ?? 'dist');
const TRANSPONDER = join(DIST, 'Zarn.transponder.gau');
const RADIO = join(DIST, 'Zarn.radio.gau');
const HIDDEN = 0x40000000;

let server, url, browser, page, profile;
const pageErrors = [];

// Starts `gaugehost serve` on a free port and reads the URL it prints.
function startServer(files) {
  let gaugehost = process.env.GAUGEHOST;
  assert.ok(gaugehost && existsSync(gaugehost), `GAUGEHOST must name the built gaugehost binary, got "${gaugehost}"`);
  gaugehost = resolve(gaugehost);
  // Run in the modules' folder so the cards name the files as a builder types them.
  const child = spawn(gaugehost, ['serve', ...files.map(file => basename(file)), '--port', '0', '--scale', String(SCALE)],
                      {cwd: DIST, stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`gaugehost serve printed no URL in 30 s:\n${output}`)), 30000);
    const read = chunk => {
      output += chunk;
      const found = output.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (found) {
        clearTimeout(timer);
        resolve({child, url: found[0], output: () => output});
      }
    };
    child.stdout.on('data', read);
    child.stderr.on('data', chunk => { output += chunk; });
    child.on('exit', code => {
      clearTimeout(timer);
      reject(new Error(`gaugehost serve ended with ${code} before serving:\n${output}`));
    });
  });
}

async function api(path, init) {
  const response = await fetch(new URL(path, url), init);
  return {status: response.status, body: await response.json()};
}

// Whether the picture shows green at panel pixel (x, y): read in the page
// from the PNG it shows, so this is what the builder sees.
function greenAt(card, x, y) {
  return page.evaluate(async (selector, x, y, scale) => {
    const img = document.querySelector(selector);
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const [r, g, b] = context.getImageData(x * scale + scale / 2, y * scale + scale / 2, 1, 1).data;
    return g > r + 40 && g > b + 40;
  }, `${card} .picture-img`, x, y, SCALE);
}

function windowTexts(card) {
  return page.evaluate(s => [...document.querySelectorAll(s)].map(span => span.dataset.text), `${card} .window-text`);
}

// The picture's version, which the page raises each time it shows a new one.
function pictureVersion(card) {
  return page.evaluate((s, base) => Number(new URL(document.querySelector(s).src, base).searchParams.get('v')),
                       `${card} .picture-img`, url);
}

async function waitForNewPicture(card, seen) {
  await page.waitFor((s, v) => Number(new URL(document.querySelector(s).src).searchParams.get('v')) > v,
                     [`${card} .picture-img`, seen], {what: `a new picture of ${card}`});
}

// Types into a variable's field and presses Enter.
async function enter(selector, text) {
  await page.fill(selector, text);
  await page.pressEnter();
}

const TRANSPONDER_CARD = 'section[data-gauge="0"]';
const RADIO_CARD = 'section[data-gauge="1"]';

before(async () => {
  if (!existsSync(CHROMIUM))
    throw new Error(`${CHROMIUM} is missing: install Debian's chromium (scripts/deps.sh test)`);
  assert.ok(existsSync(TRANSPONDER), `${TRANSPONDER} is missing: build the modules first`);
  const files = [TRANSPONDER, ...(existsSync(RADIO) ? [RADIO] : [])];
  server = await startServer(files);
  url = server.url;

  profile = mkdtempSync(join(tmpdir(), 'gaugehost-e2e-'));
  browser = await launch({
    executablePath: CHROMIUM,
    userDataDir: profile,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: {width: 1560, height: 1000},
    // Refused requests show as failed loads, which launch() leaves out; anything else is a fault of the page.
    onError: message => pageErrors.push(message),
  });
  page = browser.page;
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', {timeout: 15000});
});

after(async () => {
  await browser?.close();
  if (profile) rmSync(profile, {recursive: true, force: true});
  if (server) {
    const exited = new Promise(resolve => server.child.on('exit', (code, signal) => resolve({code, signal})));
    server.child.kill('SIGTERM');
    const {code} = await exited;
    assert.equal(code, 0, `gaugehost serve did not stop cleanly:\n${server.output()}`);
  }
});

test('the transponder: a click on the second knob turns digit 2 up', async () => {
  const card = TRANSPONDER_CARD;
  await page.evaluate(s => document.querySelector(s).decode(), `${card} .picture-img`);
  assert.equal(await page.text(`${card} .card-name`), 'Zarn.transponder');
  assert.deepEqual(await windowTexts(card), ['0', '0', '0', '0']);

  // Mouse area 5 (box 260,80 41x46 in panel pixels): the right half of knob 2.
  const picture = `${card} .picture`;
  const box = await page.box(`${card} .picture-img`);
  const state = (await api('/api/gauges/0')).body;
  const area = state.mouse_areas[4];
  assert.deepEqual([area.x, area.y, area.width, area.height], [260, 80, 41, 46]);
  // The middle panel pixel, aimed at its centre so rounding cannot move it.
  const middle = {x: area.x + Math.floor(area.width / 2), y: area.y + Math.floor(area.height / 2)};
  const position = {x: (middle.x + 0.5) * box.width / state.picture.width,
                    y: (middle.y + 0.5) * box.height / state.picture.height};
  await page.hover(picture, position);
  assert.match(await page.text(`${card} .readout`), /area 5 /);
  await page.click(picture, position);

  await page.waitForSelector(`${card} .window-text:nth-child(2)[data-text="1"]`);
  assert.deepEqual(await windowTexts(card), ['0', '1', '0', '0']);
  const sent = `${card} .log li[data-event="EVENT_TRANSPONDER_SET"]`;
  await page.waitForSelector(sent);
  assert.match(await page.text(sent), /send_event\(EVENT_TRANSPONDER_SET, 0x100\)/);
  assert.equal(await page.text(`${card} .variable[data-token="38"] .variable-value`), '0x0100');
  assert.match(await page.text(`${card} .last-action`), /^click 280,103 → area 5 .*EVENT_TRANSPONDER_SET 0x0100/);
});

test('the transponder: typing a squawk code sets the host variable', async () => {
  const card = TRANSPONDER_CARD;
  await enter(`${card} .variable[data-token="38"] input[type="text"]`, '0x1200');
  await page.waitForSelector(`${card} .window-text:nth-child(1)[data-text="1"]`);
  assert.deepEqual(await windowTexts(card), ['1', '2', '0', '0']);
});

test('the radio: the lamp shows while TOKEN_LAMP is non-zero', async t => {
  if (!existsSync(RADIO)) {
    t.skip(`${RADIO} is not built yet`);
    return;
  }
  const card = RADIO_CARD;
  assert.equal(await page.text(`${card} .card-name`), 'Zarn.radio');
  const lampHidden = async () => ((await api('/api/gauges/1')).body.elements[10].draw_flags & HIDDEN) !== 0;
  const lamp = `${card} .variable[data-token="26"]`;

  // Switch it on with the switch beside the field...
  let seen = await pictureVersion(card);
  await page.click(`${lamp} .switch input`);
  await waitForNewPicture(card, seen);
  assert.equal(await page.evaluate(s => document.querySelector(s).checked, `${lamp} .switch input`), true);
  assert.equal(await page.text(`${lamp} .variable-value`), '1');
  assert.equal(await lampHidden(), false);
  assert.equal(await greenAt(card, 101, 262), true, 'the lamp\'s green dot at 100-102,261-263 is drawn');

  // ...and off again by typing 0.
  seen = await pictureVersion(card);
  await enter(`${lamp} input[type="text"]`, '0');
  await waitForNewPicture(card, seen);
  assert.equal(await page.text(`${lamp} .variable-value`), '0');
  assert.equal(await lampHidden(), true, 'element 11 has HIDDEN (0x40000000) in its draw flags');
  for (const [x, y] of [[100, 261], [101, 262], [102, 263]])
    assert.equal(await greenAt(card, x, y), false, `no green at ${x},${y} once the lamp is off`);
});

test('the transponder: automatic refresh runs at the chosen rate and stops', async () => {
  const card = TRANSPONDER_CARD;
  const refreshes = async () => (await api('/api/gauges/0')).body.refreshes;
  const start = await refreshes();
  await page.selectOption(`${card} .auto-rate`, '5');
  for (const deadline = Date.now() + 10000; await refreshes() < start + 5;) {
    assert.ok(Date.now() < deadline, 'five automatic refreshes within 10 s');
    await sleep(100);
  }
  await page.selectOption(`${card} .auto-rate`, '0');
  await sleep(400);  // an answer still on its way may land
  const stopped = await refreshes();
  await sleep(600);
  assert.equal(await refreshes(), stopped, 'no refreshes once automatic refresh is off');
  await page.waitFor((s, n) => document.querySelector(s).textContent.startsWith(`${n} refreshes`),
                     [`${card} .refresh-count`, stopped], {what: `the card counting ${stopped} refreshes`});
});

test('a refused request shows its message on the card', async () => {
  const card = TRANSPONDER_CARD;
  const input = `${card} .variable[data-token="38"] input[type="text"]`;
  await enter(input, 'squawk');
  await page.waitForSelector(`${card} .notice:not([hidden])`);
  assert.match(await page.text(`${card} .notice`), /number or a string/);
  assert.deepEqual(await windowTexts(card), ['1', '2', '0', '0']);
  await page.click(`${card} .refresh-button`);  // the next action clears the message
  await page.waitForSelector(`${card} .notice[hidden]`);
  // Once the field has lost focus, the next state puts the variable back into it.
  await page.waitFor(s => document.querySelector(s).value === '0x1200', [input], {what: 'the code back in its field'});
});

test('screenshot of the page for the docs, mouse areas shown', async () => {
  const screenshot = process.env.SCREENSHOT;
  if (!screenshot) return;
  mkdirSync(dirname(screenshot), {recursive: true});
  if (existsSync(RADIO)) {
    // The radio tuned and lit, as a builder would leave it.
    const radio = RADIO_CARD;
    await enter(`${radio} .variable[data-token="24"] input[type="text"]`, '0x2345');
    await page.waitForSelector(`${radio} .window-text:nth-child(2)[data-text="2"]`);
    const lamp = `${radio} .variable[data-token="26"]`;
    if (!await page.evaluate(s => document.querySelector(s).checked, `${lamp} .switch input`))
      await page.click(`${lamp} .switch input`);
    await page.waitFor(s => document.querySelector(s).textContent === '1', [`${lamp} .variable-value`],
                       {what: 'the lamp variable at 1'});
  }
  const card = TRANSPONDER_CARD;
  const box = await page.box(`${card} .picture-img`);
  const state = (await api('/api/gauges/0')).body;
  // Rest the mouse on knob 2's right half so the outlines of the areas show.
  await page.hover(`${card} .picture`, {x: 280.5 * box.width / state.picture.width,
                                        y: 103.5 * box.height / state.picture.height});
  await sleep(300);  // the outlines fade in
  await page.screenshot(screenshot);
  assert.ok(existsSync(screenshot));
  assert.deepEqual(pageErrors, [], 'the page logged no errors');
});
