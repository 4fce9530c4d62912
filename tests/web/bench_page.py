"""A tavrel-web server and headless Chromium pages on it, for the browser tests.

The server runs on a free loopback port (or 0.0.0.0 where a test asks) and says
its URL on its first lines; each open page is a Chromium of its own, driven by
chromedriver, and reads the terminal from its rendered rows (the screen-reader
text follows them at most once a second, so the tests read that only where it
is the point). A closed page's Chromium is kept for the next page of the same
test run, since a start costs about a second.
"""
import atexit
import os
import re
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SERVER = os.environ['TAVREL_WEB']
ARTEFACTS = os.environ.get('TAVREL_WEB_ARTEFACTS', tempfile.gettempdir())
# Generous: the machine may be loaded; the waits end as soon as the state is there.
WAIT_S = 60


class Server:
    def __init__(self, *args):
        self.proc = subprocess.Popen([SERVER, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.url = None
        lines = []
        while self.url is None:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError('tavrel-web ended before it listened:\n' + ''.join(lines))
            lines.append(line)
            m = re.search(r'open (http://\S+)', line)
            if m:
                self.url = m.group(1)
        # The rest of its output is kept, read as it comes so the server never blocks on it.
        self.output = lines
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()
        self.port = int(re.search(r':(\d+)/', self.url).group(1))
        m = re.search(r'token=(\w+)', self.url)
        self.token = m.group(1) if m else None
        # Loopback address of the same server, for requests made by the tests.
        self.local = 'http://127.0.0.1:%d' % self.port

    def _drain(self):
        for line in self.proc.stdout:
            self.output.append(line)

    def stations(self):
        """Process ids of the server's running station processes."""
        pid = self.proc.pid
        with open('/proc/%d/task/%d/children' % (pid, pid)) as f:
            children = [int(c) for c in f.read().split()]
        running = []
        for c in children:
            try:
                with open('/proc/%d/stat' % c) as f:
                    if f.read().rsplit(')', 1)[1].split()[0] != 'Z':
                        running.append(c)
            except FileNotFoundError:
                pass
        return running

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(timeout=20)
        out = ''.join(self.output)
        # Under the sanitizer build a report from the server or a station fails the test.
        if 'Sanitizer' in out or 'runtime error:' in out:
            raise AssertionError('tavrel-web reported:\n' + out)
        return out


class Page:
    _idle = []  # the Chromiums of closed pages, each with its profile folder

    def __init__(self, url):
        self.driver, self.profile = Page._idle.pop() if Page._idle else Page._start()
        self.started = time.monotonic()
        self.driver.get(url)

    @staticmethod
    def _start():
        opts = Options()
        opts.binary_location = '/usr/bin/chromium'
        profile = tempfile.TemporaryDirectory(prefix='tavrel-web-test-')
        for a in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                  '--window-size=1400,1000', '--user-data-dir=' + profile.name,
                  # A page left must end, so that its WebSocket closes.
                  '--disable-features=BackForwardCache'):
            opts.add_argument(a)
        return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=opts), profile

    @staticmethod
    def warm(count):
        """Starts Chromiums side by side until `count` wait for pages."""
        started = []
        threads = [threading.Thread(target=lambda: started.append(Page._start()))
                   for _ in range(count - len(Page._idle))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        Page._idle.extend(started)

    @staticmethod
    def _quit(driver, profile):
        driver.quit()
        profile.cleanup()

    def close(self):
        """Leaves the page, which closes its WebSocket and so ends its station;
        its Chromium, without the page's cookies, waits for the next page."""
        if self.driver is None:
            return
        browser = (self.driver, self.profile)
        self.driver = None
        try:
            browser[0].execute_cdp_cmd('Network.clearBrowserCookies', {})
            browser[0].get('about:blank')
        except Exception:
            Page._quit(*browser)
            raise
        Page._idle.append(browser)

    @staticmethod
    def quit_all():
        while Page._idle:
            Page._quit(*Page._idle.pop())

    def screen(self):
        """The terminal's text as the page shows it, a line a row."""
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('.xterm-rows > div'),"
            " (row) => row.textContent).join('\\n');").replace('\xa0', ' ')

    def reader_text(self):
        """The terminal's text as a screen reader gets it."""
        return self.driver.execute_script(
            "const t = document.querySelector('.xterm-accessibility-tree');"
            "return t ? t.innerText : '';").replace('\xa0', ' ')

    def wait_for(self, what, condition):
        try:
            WebDriverWait(self.driver, WAIT_S, poll_frequency=0.02).until(lambda _: condition())
        except Exception:
            raise AssertionError('not seen within %d s: %s; the screen:\n%s'
                                 % (WAIT_S, what, self.screen()))

    def wait_screen(self, text):
        self.wait_for('"%s" on the terminal' % text, lambda: text in self.screen())

    def wait_reader(self, text):
        self.wait_for('"%s" for a screen reader' % text, lambda: text in self.reader_text())

    def click(self, command):
        """The button that gives bench command `command`."""
        self.driver.find_element(By.CSS_SELECTOR, '[data-command="%s"]' % command).click()

    def type(self, keys):
        self.driver.find_element(By.CSS_SELECTOR, '.xterm-helper-textarea').send_keys(keys)

    def attr(self, element_id, name):
        return self.driver.find_element(By.ID, element_id).get_attribute(name)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def session(self):
        self.wait_for('the session id', lambda: self.driver.execute_script(
            'return document.body.dataset.session || null') is not None)
        return self.driver.execute_script('return document.body.dataset.session')

    def screenshot(self, name):
        path = os.path.join(ARTEFACTS, name)
        self.driver.save_screenshot(path)
        return path


atexit.register(Page.quit_all)
