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
import {chromium} from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const SCALE = 2;
const DIST = resolve(process.env.ZARN_DIST_DIR ?? 'dist');
const TRANSPONDER = join(DIST, 'Zarn.transponder.gau');
const RADIO = join(DIST, 'Zarn.radio.gau');
const HIDDEN = 0x40000000;

let server, url, context, page, profile;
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
  return card.locator('.picture-img').evaluate(async (img, [x, y, scale]) => {
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    const [r, g, b] = context.getImageData(x * scale + scale / 2, y * scale + scale / 2, 1, 1).data;
    return g > r + 40 && g > b + 40;
  }, [x, y, SCALE]);
}

async function windowTexts(card) {
  return card.locator('.window-text').evaluateAll(spans => spans.map(span => span.dataset.text));
}

before(async () => {
  if (!existsSync(CHROMIUM))
    throw new Error(`${CHROMIUM} is missing: install Debian's chromium (scripts/deps.sh --browser)`);
  assert.ok(existsSync(TRANSPONDER), `${TRANSPONDER} is missing: build the modules first`);
  const files = [TRANSPONDER, ...(existsSync(RADIO) ? [RADIO] : [])];
  server = await startServer(files);
  url = server.url;

  profile = mkdtempSync(join(tmpdir(), 'gaugehost-e2e-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: {width: 1560, height: 1000},
  });
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', error => pageErrors.push(error.message));
  // Refused requests show in the console as failed loads; anything else is a fault of the page.
  page.on('console', message => {
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) pageErrors.push(message.text());
  });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', {timeout: 15000});
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, {recursive: true, force: true});
  if (server) {
    const exited = new Promise(resolve => server.child.on('exit', (code, signal) => resolve({code, signal})));
    server.child.kill('SIGTERM');
    const {code} = await exited;
    assert.equal(code, 0, `gaugehost serve did not stop cleanly:\n${server.output()}`);
  }
});

test('the transponder: a click on the second knob turns digit 2 up', async () => {
  const card = page.locator('section[data-gauge="0"]');
  await card.locator('.picture-img').evaluate(img => img.decode());
  assert.equal(await card.locator('.card-name').textContent(), 'Zarn.transponder');
  assert.deepEqual(await windowTexts(card), ['0', '0', '0', '0']);

  // Mouse area 5 (box 260,80 41x46 in panel pixels): the right half of knob 2.
  const picture = card.locator('.picture');
  const box = await card.locator('.picture-img').boundingBox();
  const state = (await api('/api/gauges/0')).body;
  const area = state.mouse_areas[4];
  assert.deepEqual([area.x, area.y, area.width, area.height], [260, 80, 41, 46]);
  // The middle panel pixel, aimed at its centre so rounding cannot move it.
  const middle = {x: area.x + Math.floor(area.width / 2), y: area.y + Math.floor(area.height / 2)};
  const position = {x: (middle.x + 0.5) * box.width / state.picture.width,
                    y: (middle.y + 0.5) * box.height / state.picture.height};
  await picture.hover({position});
  assert.match(await card.locator('.readout').textContent(), /area 5 /);
  await picture.click({position});

  await card.locator('.window-text:nth-child(2)[data-text="1"]').waitFor({timeout: 10000});
  assert.deepEqual(await windowTexts(card), ['0', '1', '0', '0']);
  await card.locator('.log li[data-event="EVENT_TRANSPONDER_SET"]').first().waitFor({timeout: 10000});
  assert.match(await card.locator('.log li[data-event="EVENT_TRANSPONDER_SET"]').first().textContent(),
               /send_event\(EVENT_TRANSPONDER_SET, 0x100\)/);
  assert.equal(await card.locator('.variable[data-token="38"] .variable-value').textContent(), '0x0100');
  assert.match(await card.locator('.last-action').textContent(), /^click 280,103 → area 5 .*EVENT_TRANSPONDER_SET 0x0100/);
});

test('the transponder: typing a squawk code sets the host variable', async () => {
  const card = page.locator('section[data-gauge="0"]');
  const input = card.locator('.variable[data-token="38"] input[type="text"]');
  await input.fill('0x1200');
  await input.press('Enter');
  await card.locator('.window-text:nth-child(1)[data-text="1"]').waitFor({timeout: 10000});
  assert.deepEqual(await windowTexts(card), ['1', '2', '0', '0']);
});

test('the radio: the lamp shows while TOKEN_LAMP is non-zero', async t => {
  if (!existsSync(RADIO)) {
    t.skip(`${RADIO} is not built yet`);
    return;
  }
  const card = page.locator('section[data-gauge="1"]');
  assert.equal(await card.locator('.card-name').textContent(), 'Zarn.radio');
  const lampHidden = async () => ((await api('/api/gauges/1')).body.elements[10].draw_flags & HIDDEN) !== 0;
  const lamp = card.locator('.variable[data-token="26"]');
  const version = async () => Number(new URL(await card.locator('.picture-img').getAttribute('src'), url).searchParams.get('v'));

  // Switch it on with the switch beside the field...
  let seen = await version();
  await lamp.locator('.switch input').check();
  await page.waitForFunction(([v]) => {
    const img = document.querySelector('section[data-gauge="1"] .picture-img');
    return Number(new URL(img.src).searchParams.get('v')) > v;
  }, [seen], {timeout: 10000});
  assert.equal(await lamp.locator('.variable-value').textContent(), '1');
  assert.equal(await lampHidden(), false);
  assert.equal(await greenAt(card, 101, 262), true, 'the lamp\'s green dot at 100-102,261-263 is drawn');

  // ...and off again by typing 0.
  seen = await version();
  const input = lamp.locator('input[type="text"]');
  await input.fill('0');
  await input.press('Enter');
  await page.waitForFunction(([v]) => {
    const img = document.querySelector('section[data-gauge="1"] .picture-img');
    return Number(new URL(img.src).searchParams.get('v')) > v;
  }, [seen], {timeout: 10000});
  assert.equal(await lamp.locator('.variable-value').textContent(), '0');
  assert.equal(await lampHidden(), true, 'element 11 has HIDDEN (0x40000000) in its draw flags');
  for (const [x, y] of [[100, 261], [101, 262], [102, 263]])
    assert.equal(await greenAt(card, x, y), false, `no green at ${x},${y} once the lamp is off`);
});

test('the transponder: automatic refresh runs at the chosen rate and stops', async () => {
  const card = page.locator('section[data-gauge="0"]');
  const refreshes = async () => (await api('/api/gauges/0')).body.refreshes;
  const start = await refreshes();
  await card.locator('.auto-rate').selectOption('5');
  for (const deadline = Date.now() + 10000; await refreshes() < start + 5;) {
    assert.ok(Date.now() < deadline, 'five automatic refreshes within 10 s');
    await page.waitForTimeout(100);
  }
  await card.locator('.auto-rate').selectOption('0');
  await page.waitForTimeout(400);  // an answer still on its way may land
  const stopped = await refreshes();
  await page.waitForTimeout(600);
  assert.equal(await refreshes(), stopped, 'no refreshes once automatic refresh is off');
  assert.match(await card.locator('.refresh-count').textContent(), new RegExp(`^${stopped} refreshes`));
});

test('a refused request shows its message on the card', async () => {
  const card = page.locator('section[data-gauge="0"]');
  const input = card.locator('.variable[data-token="38"] input[type="text"]');
  await input.fill('squawk');
  await input.press('Enter');
  await card.locator('.notice:not([hidden])').waitFor({timeout: 10000});
  assert.match(await card.locator('.notice').textContent(), /number or a string/);
  assert.deepEqual(await windowTexts(card), ['1', '2', '0', '0']);
  await card.locator('.refresh-button').click();  // the next action clears the message
  await card.locator('.notice[hidden]').waitFor({state: 'attached', timeout: 10000});
  // Once the field has lost focus, the next state puts the variable back into it.
  await page.waitForFunction(field => field.value === '0x1200', await input.elementHandle(), {timeout: 10000});
});

test('screenshot of the page for the docs, mouse areas shown', async () => {
  const screenshot = process.env.SCREENSHOT;
  if (!screenshot) return;
  mkdirSync(dirname(screenshot), {recursive: true});
  if (existsSync(RADIO)) {
    // The radio tuned and lit, as a builder would leave it.
    const radio = page.locator('section[data-gauge="1"]');
    const frequency = radio.locator('.variable[data-token="24"] input[type="text"]');
    await frequency.fill('0x2345');
    await frequency.press('Enter');
    await radio.locator('.window-text:nth-child(2)[data-text="2"]').waitFor({timeout: 10000});
    await radio.locator('.variable[data-token="26"] .switch input').check();
    await radio.locator('.variable[data-token="26"] .variable-value:text-is("1")').waitFor({timeout: 10000});
  }
  const card = page.locator('section[data-gauge="0"]');
  const box = await card.locator('.picture-img').boundingBox();
  const state = (await api('/api/gauges/0')).body;
  // Rest the mouse on knob 2's right half so the outlines of the areas show.
  await card.locator('.picture').hover({position: {x: 280.5 * box.width / state.picture.width,
                                                   y: 103.5 * box.height / state.picture.height}});
  await page.waitForTimeout(300);  // the outlines fade in
  await page.screenshot({path: screenshot, fullPage: true});
  assert.ok(existsSync(screenshot));
  assert.deepEqual(pageErrors, [], 'the page logged no errors');
});
