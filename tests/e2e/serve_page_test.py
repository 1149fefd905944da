"""The live panel page as a panel builder uses it, in headless Chromium driven
through WebDriver (Debian's chromium-driver and python3-selenium):
`gaugehost serve --watch` with both modules, a click on the transponder's
second knob, a squawk code typed in, the radio's lamp switched on and off,
automatic refresh, a refusal, a screenshot for the docs, a restart from the
card, a session saved as a scenario that `gaugehost run` replays green, and a
module changed on disk reloading by itself. Then, on a server of its own, a
click that logs more than the server's log keeps.

Environment (set by tests/e2e/CMakeLists.txt):
  GAUGEHOST         the gaugehost binary
  ZARN_DIST_DIR     the folder holding Zarn.transponder.gau and Zarn.radio.gau
  ZARN_FIXTURE_DIR  the folder holding the test fixture fixture.event_burst.gau
  SCREENSHOT        where the page's screenshot goes (the build folder; the
                    serve_page_screenshot target puts it in docs/serve-page.png)
"""
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
SCALE = 2
HIDDEN = 0x40000000
TRANSPONDER = 'section[data-gauge="0"]'
RADIO = 'section[data-gauge="1"]'
MODULES = ['Zarn.transponder.gau', 'Zarn.radio.gau']
# Every wait has this deadline (seconds): far more than a sound build needs on
# a busy machine, so only a broken one reaches it.
PROMPTLY = 30


def lines_of(process):
    """The lines a child prints, as a queue a reader thread fills (None at their end)."""
    lines = queue.Queue()

    def read():
        for line in process.stdout:
            lines.put(line)
        lines.put(None)
    threading.Thread(target=read, daemon=True).start()
    return lines


def wait_for_line(lines, pattern, what):
    """The first line matching `pattern`, within PROMPTLY; an error naming `what` otherwise."""
    printed = ''
    deadline = time.monotonic() + PROMPTLY
    while (left := deadline - time.monotonic()) > 0:
        try:
            line = lines.get(timeout=left)
        except queue.Empty:
            break
        if line is None:
            break
        printed += line
        found = re.search(pattern, line)
        if found:
            return found
    raise RuntimeError(f'waited {PROMPTLY} s for {what}; it printed:\n{printed}')


class PageTest(unittest.TestCase):
    """A served page in its own browser: `gaugehost serve` on the class's
    MODULES (from the folder named by the environment variable SOURCE) with
    OPTIONS, and the helpers the tests share."""
    SOURCE = 'ZARN_DIST_DIR'
    MODULES = []
    OPTIONS = []

    @classmethod
    def setUpClass(cls):
        gaugehost = os.path.abspath(os.environ['GAUGEHOST'])
        source = os.path.abspath(os.environ.get(cls.SOURCE, 'dist'))
        cls.gaugehost = gaugehost
        # The modules are served from a folder of their own, so the test can
        # change one on disk for --watch.
        # Each thing started here is ended by a class cleanup, which runs even
        # when the set-up fails half-way.
        cls.folder = tempfile.mkdtemp(prefix='gaugehost-e2e-')
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        for name in cls.MODULES:
            for file in (name, name + '.json'):
                shutil.copy(os.path.join(source, file), cls.folder)
        # Run in the modules' folder so the cards name the files as a builder types them.
        cls.server = subprocess.Popen(
            [gaugehost, 'serve', *cls.MODULES, '--port', '0', '--scale', str(SCALE), *cls.OPTIONS],
            cwd=cls.folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        cls.addClassCleanup(cls.stop_server)
        cls.url = wait_for_line(lines_of(cls.server), r'http://127\.0\.0\.1:\d+/',
                                'gaugehost serve to print its URL').group(0)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ('--headless', '--no-sandbox', '--disable-gpu', '--window-size=1560,1000',
                         '--disable-background-networking', '--disable-component-update', '--disable-sync'):
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        # The driver is started here on a port it picks itself (no other
        # process can take it first), and says which once it listens.
        driver = subprocess.Popen([CHROMEDRIVER, '--port=0'], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        cls.addClassCleanup(lambda: (driver.terminate(), driver.wait(PROMPTLY)))
        driver_port = wait_for_line(lines_of(driver), r'started successfully on port (\d+)',
                                    f'{CHROMEDRIVER} to listen').group(1)
        cls.browser = webdriver.Remote(command_executor=f'http://127.0.0.1:{driver_port}', options=options)
        cls.addClassCleanup(cls.browser.quit)
        cls.browser.get(cls.url)
        cls.wait_for(lambda b: b.find_elements(By.CSS_SELECTOR, 'body[data-ready="true"]'), 'the page to start')

    @classmethod
    def stop_server(cls):
        cls.server.terminate()
        code = cls.server.wait(PROMPTLY)
        assert code == 0, f'gaugehost serve did not stop cleanly: {code}'

    # --- helpers ------------------------------------------------------------

    @classmethod
    def wait_for(cls, condition, what):
        return WebDriverWait(cls.browser, PROMPTLY).until(condition, f'waited {PROMPTLY} s for {what}')

    def api(self, path):
        with urllib.request.urlopen(self.url.rstrip('/') + path) as answer:
            return json.loads(answer.read())

    def find(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def text(self, selector):
        return self.find(selector).text

    def window_texts(self, card):
        return [span.get_attribute('data-text') for span in
                self.browser.find_elements(By.CSS_SELECTOR, f'{card} .window-text')]

    def wait_for_selector(self, selector, what=None):
        return self.wait_for(lambda b: b.find_elements(By.CSS_SELECTOR, selector), what or selector)

    def picture_version(self, card):
        src = self.find(f'{card} .picture-img').get_attribute('src')
        return int(re.search(r'[?&]v=(\d+)', src).group(1))

    def wait_for_new_picture(self, card, seen):
        self.wait_for(lambda b: self.picture_version(card) > seen, f'a new picture of {card}')

    def enter(self, selector, text):
        field = self.find(selector)
        field.clear()
        field.send_keys(text, Keys.ENTER)

    # The offset from the picture's centre to panel pixel (x, y), aimed at the pixel's middle.
    def offset(self, card, state, x, y):
        box = self.find(f'{card} .picture-img').rect
        return ((x + 0.5) * box['width'] / state['picture']['width'] - box['width'] / 2,
                (y + 0.5) * box['height'] / state['picture']['height'] - box['height'] / 2)

    def click_panel(self, card, index, x, y):
        self.browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", self.find(f'{card} .picture'))
        dx, dy = self.offset(card, self.api(f'/api/gauges/{index}'), x, y)
        ActionChains(self.browser).move_to_element_with_offset(self.find(f'{card} .picture'), dx, dy).click().perform()

    def green_at(self, card, x, y):
        """Whether the picture shows green at panel pixel (x, y): read in the
        page from the PNG it shows, so this is what the builder sees."""
        return self.browser.execute_script('''
            const [selector, x, y, scale] = arguments;
            const img = document.querySelector(selector);
            return img.decode().then(() => {
              const canvas = document.createElement('canvas');
              canvas.width = img.naturalWidth;
              canvas.height = img.naturalHeight;
              const context = canvas.getContext('2d');
              context.drawImage(img, 0, 0);
              const [r, g, b] = context.getImageData(x * scale + scale / 2, y * scale + scale / 2, 1, 1).data;
              return g > r + 40 && g > b + 40;
            });''', f'{card} .picture-img', x, y, SCALE)

    def page_errors(self):
        # Refused requests show as failed loads; anything else is a fault of the page.
        return [e['message'] for e in self.browser.get_log('browser')
                if e['level'] == 'SEVERE' and 'Failed to load resource' not in e['message']]


class ServePage(PageTest):
    MODULES = MODULES
    OPTIONS = ['--watch']

    # --- the tests, in order ------------------------------------------------

    def test_1_a_click_on_the_second_knob_turns_digit_2_up(self):
        card = TRANSPONDER
        self.assertEqual(self.text(f'{card} .card-name'), 'Zarn.transponder')
        self.assertEqual(self.window_texts(card), ['0', '0', '0', '0'])
        state = self.api('/api/gauges/0')
        area = state['mouse_areas'][4]  # the right half of knob 2
        self.assertEqual([area['x'], area['y'], area['width'], area['height']], [260, 80, 41, 46])
        middle = (area['x'] + area['width'] // 2, area['y'] + area['height'] // 2)
        dx, dy = self.offset(card, state, *middle)
        picture = self.find(f'{card} .picture')
        ActionChains(self.browser).move_to_element_with_offset(picture, dx, dy).perform()
        self.assertRegex(self.text(f'{card} .readout'), r'area 5 ')
        ActionChains(self.browser).move_to_element_with_offset(picture, dx, dy).click().perform()

        self.wait_for_selector(f'{card} .window-text:nth-child(2)[data-text="1"]')
        self.assertEqual(self.window_texts(card), ['0', '1', '0', '0'])
        sent = f'{card} .log li[data-event="EVENT_TRANSPONDER_SET"]'
        self.wait_for_selector(sent)
        self.assertRegex(self.text(sent), r'send_event\(EVENT_TRANSPONDER_SET, 0x0100\)')
        self.assertEqual(self.text(f'{card} .variable[data-token="38"] .variable-value'), '0x0100')
        self.assertRegex(self.text(f'{card} .last-action'), r'^click 280,103 → area 5 .*EVENT_TRANSPONDER_SET 0x0100')

    def test_2_typing_a_squawk_code_sets_the_host_variable(self):
        card = TRANSPONDER
        self.enter(f'{card} .variable[data-token="38"] input[type="text"]', '0x1200')
        self.wait_for_selector(f'{card} .window-text:nth-child(1)[data-text="1"]')
        self.assertEqual(self.window_texts(card), ['1', '2', '0', '0'])

    def test_3_the_radio_lamp_shows_while_its_variable_is_not_zero(self):
        card = RADIO
        self.assertEqual(self.text(f'{card} .card-name'), 'Zarn.radio')
        lamp = f'{card} .variable[data-token="26"]'

        def lamp_hidden():
            return (self.api('/api/gauges/1')['elements'][10]['draw_flags'] & HIDDEN) != 0

        # Switch it on with the switch beside the field...
        seen = self.picture_version(card)
        self.find(f'{lamp} .switch input').click()
        self.wait_for_new_picture(card, seen)
        self.assertTrue(self.find(f'{lamp} .switch input').is_selected())
        self.assertEqual(self.text(f'{lamp} .variable-value'), '1')
        self.assertFalse(lamp_hidden())
        self.assertTrue(self.green_at(card, 101, 262), "the lamp's green dot at 100-102,261-263 is drawn")

        # ...and off again by typing 0.
        seen = self.picture_version(card)
        self.enter(f'{lamp} input[type="text"]', '0')
        self.wait_for_new_picture(card, seen)
        self.assertEqual(self.text(f'{lamp} .variable-value'), '0')
        self.assertTrue(lamp_hidden(), 'element 11 has HIDDEN (0x40000000) in its draw flags')
        for x, y in ((100, 261), (101, 262), (102, 263)):
            self.assertFalse(self.green_at(card, x, y), f'no green at {x},{y} once the lamp is off')

    def test_4_automatic_refresh_runs_at_the_chosen_rate_and_stops(self):
        card = TRANSPONDER
        # The page's requests in flight, counted where it makes them.
        self.browser.execute_script('''
            window.requestsInFlight = 0;
            const fetchOnce = window.fetch;
            window.fetch = (...request) => {
              window.requestsInFlight++;
              return fetchOnce(...request).finally(() => window.requestsInFlight--);
            };''')
        start = self.api('/api/gauges/0')['refreshes']
        Select(self.find(f'{card} .auto-rate')).select_by_value('5')
        self.wait_for(lambda b: self.api('/api/gauges/0')['refreshes'] >= start + 5, 'five automatic refreshes')
        Select(self.find(f'{card} .auto-rate')).select_by_value('0')
        # The refresh on its way when it was switched off is the last one.
        self.wait_for(lambda b: b.execute_script('return window.requestsInFlight') == 0,
                      'the last automatic refresh to be answered')
        stopped = self.api('/api/gauges/0')['refreshes']
        time.sleep(1)  # long enough for five more at the rate it ran at, had it not stopped
        self.assertEqual(self.api('/api/gauges/0')['refreshes'], stopped, 'no refreshes once automatic refresh is off')
        self.wait_for(lambda b: self.text(f'{card} .refresh-count').startswith(f'{stopped} refreshes'),
                      f'the card counting {stopped} refreshes')

    def test_5_a_refused_request_shows_its_message_on_the_card(self):
        card = TRANSPONDER
        field = f'{card} .variable[data-token="38"] input[type="text"]'
        self.enter(field, 'squawk')
        self.wait_for_selector(f'{card} .notice:not([hidden])')
        self.assertRegex(self.text(f'{card} .notice'), r'takes an integer .* not "squawk"')
        self.assertEqual(self.window_texts(card), ['1', '2', '0', '0'])
        self.find(f'{card} .refresh-button').click()  # the next action clears the message
        self.wait_for_selector(f'{card} .notice[hidden]')
        # Once the field has lost focus, the next state puts the variable back into it.
        self.wait_for(lambda b: self.find(field).get_attribute('value') == '0x1200', 'the code back in its field')

    def test_6_screenshot_of_the_page_for_the_docs(self):
        screenshot = os.environ.get('SCREENSHOT')
        if not screenshot:
            self.skipTest('no SCREENSHOT given')
        os.makedirs(os.path.dirname(screenshot), exist_ok=True)
        # The radio tuned and lit, as a builder would leave it.
        self.enter(f'{RADIO} .variable[data-token="24"] input[type="text"]', '0x2345')
        self.wait_for_selector(f'{RADIO} .window-text:nth-child(2)[data-text="2"]')
        lamp = f'{RADIO} .variable[data-token="26"]'
        if not self.find(f'{lamp} .switch input').is_selected():
            self.find(f'{lamp} .switch input').click()
        self.wait_for(lambda b: self.text(f'{lamp} .variable-value') == '1', 'the lamp variable at 1')
        # The whole page in one picture: the window as tall as the page, scrolled to the top.
        height = self.browser.execute_script('return document.documentElement.scrollHeight')
        self.browser.set_window_size(1560, height)
        chrome = height - self.browser.execute_script('return window.innerHeight')
        self.browser.set_window_size(1560, height + chrome)
        self.browser.execute_script('window.scrollTo(0, 0)')
        # Rest the mouse on knob 2's right half so the outlines of the areas show.
        dx, dy = self.offset(TRANSPONDER, self.api('/api/gauges/0'), 280, 103)
        ActionChains(self.browser).move_to_element_with_offset(self.find(f'{TRANSPONDER} .picture'), dx, dy).perform()
        time.sleep(0.3)  # the outlines fade in
        self.assertTrue(self.browser.save_screenshot(screenshot))
        self.browser.set_window_size(1560, 1000)
        self.assertEqual(self.page_errors(), [])

    def test_7_restart_starts_the_module_again_with_its_variables(self):
        card = TRANSPONDER
        before = self.api('/api/gauges/0')
        self.find(f'{card} .restart-button').click()
        self.wait_for_selector(f'{card} .card-restarted:not([hidden])', 'the card to say it restarted')
        self.assertRegex(self.text(f'{card} .card-restarted'), r'^Restarted from load; the declared variables kept')
        self.assertEqual(self.window_texts(card), ['1', '2', '0', '0'])
        self.wait_for_selector(f'{card} .log li.kind-note', 'the restart in the log')
        notes = [li.text for li in self.browser.find_elements(By.CSS_SELECTOR, f'{card} .log li.kind-note')]
        self.assertTrue(any('variables kept: TOKEN_TRANSPONDER_CODE = 0x1200' in n for n in notes), notes)
        after = self.api('/api/gauges/0')
        self.assertEqual(after['restart']['count'], 1)
        self.assertGreater(after['log_end'], before['log_end'])

    def test_8_a_session_saved_as_a_scenario_replays_green(self):
        # A few more actions after the restart, then each card's saved scenario through `gaugehost run`.
        self.click_panel(TRANSPONDER, 0, 365, 100)  # knob 3's right half
        self.wait_for_selector(f'{TRANSPONDER} .window-text:nth-child(3)[data-text="1"]')
        self.enter(f'{RADIO} .variable[data-token="24"] input[type="text"]', '0x1795')
        self.wait_for_selector(f'{RADIO} .window-text:nth-child(3)[data-text="7"]')
        lamp = next(a for a in self.api('/api/gauges/1')['mouse_areas'] if a['event'] == 'EVENT_LAMP_AREA')
        self.click_panel(RADIO, 1, lamp['x'] + lamp['width'] // 2, lamp['y'] + lamp['height'] // 2)
        self.wait_for_selector(f'{RADIO} .log li[data-event="EVENT_LAMP_AREA"]')
        for card, module in ((TRANSPONDER, MODULES[0]), (RADIO, MODULES[1])):
            link = self.find(f'{card} .save-scenario')
            self.assertEqual(link.get_attribute('download'), module[:-4] + '.scenario')
            text = self.browser.execute_script('return fetch(arguments[0]).then(r => r.text())',
                                               link.get_attribute('href'))
            self.assertIn('\nclick ', text)
            self.assertIn('\nexpect texts ', text)
            if card == RADIO:
                self.assertIn('\nexpect flags ', text)  # the lamp, lit or hidden
            path = os.path.join(self.folder, module[:-4] + '.scenario')
            with open(path, 'w') as out:
                out.write(text)
            run = subprocess.run([self.gaugehost, 'run', module, path], cwd=self.folder,
                                 capture_output=True, text=True, timeout=PROMPTLY)
            self.assertEqual(run.returncode, 0, f'{module}: {run.stdout}{run.stderr}\n--- the scenario:\n{text}')

    def test_9_a_module_changed_on_disk_reloads_with_watch(self):
        card = TRANSPONDER
        module = os.path.join(self.folder, MODULES[0])
        with open(module, 'rb') as file:
            data = file.read()
        os.remove(module)  # as a build writes a new file
        with open(module, 'wb') as file:
            file.write(data)
        self.wait_for(lambda b: self.text(f'{card} .card-restarted').startswith('Reloaded'),
                      'the card to say it reloaded')
        self.assertIn('Zarn.transponder.gau changed on disk', self.text(f'{card} .card-restarted'))
        self.assertEqual(self.window_texts(card), ['1', '2', '1', '0'])
        self.assertEqual(self.api('/api/gauges/0')['status'], 'running')
        self.assertEqual(self.page_errors(), [])


class LogDrops(PageTest):
    """One click whose handler sends 6,000 events: more than the server's log
    keeps, and more than the page shows."""
    SOURCE = 'ZARN_FIXTURE_DIR'
    MODULES = ['fixture.event_burst.gau']

    def test_a_click_that_logs_more_than_the_log_keeps_shows_its_action_and_what_was_dropped(self):
        card = 'section[data-gauge="0"]'
        before = self.api('/api/gauges/0')['log_end']
        self.click_panel(card, 0, 20, 70)  # the knob's left half: its handler of area 2
        self.wait_for(lambda b: self.api('/api/gauges/0')['log_end'] > before + 6000, 'the click logged')
        end = self.api('/api/gauges/0')['log_end']
        self.wait_for_selector(f'{card} .log li[data-seq="{end - 1}"]', 'the newest entry on the page')
        # The click's own row stays, and one row after it says what is not
        # shown and how many of those the server's log dropped.
        action = self.find(f'{card} .log li.kind-action[data-seq="{before}"]')
        self.assertIn('click at 20,70', action.text)
        dropped = self.api(f'/api/gauges/0/log?since={before}')['dropped_count']
        self.assertGreater(dropped, 1000)
        folded = self.find(f'{card} .log li.kind-action[data-seq="{before}"] + li.kind-folded')
        after = int(self.find(f'{card} .log li.kind-folded + li').get_attribute('data-seq'))
        self.assertRegex(folded.text, rf"{after - before - 1:,} entries not shown here; "
                                      rf"the server's log dropped {dropped:,} of them")
        self.assertEqual(self.page_errors(), [])


if __name__ == '__main__':
    unittest.main(verbosity=2)
