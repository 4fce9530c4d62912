"""The bench in a real browser: a PID session, two sessions side by side, and
what the server refuses (no token off loopback, a foreign Origin, an oversized
message, a full house). Run by ctest, one test class per ctest test."""
import http.client
import json
import os
import sys
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_page import Page, Server  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

SETPOINT = 'Consigna oC      [ %s ]'


def get(url, headers=None):
    """Status, headers and body of a GET; HTTP errors are answers too."""
    req = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def upgrade(port, path, origin, host=None):
    """Status of a WebSocket upgrade request with the given Origin."""
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
    c.putrequest('GET', path, skip_host=True)
    c.putheader('Host', host or '127.0.0.1:%d' % port)
    c.putheader('Upgrade', 'websocket')
    c.putheader('Connection', 'Upgrade')
    c.putheader('Sec-WebSocket-Key', 'dGhlIHNhbXBsZSBub25jZQ==')
    c.putheader('Sec-WebSocket-Version', '13')
    if origin:
        c.putheader('Origin', origin)
    c.endheaders()
    status = c.getresponse().status
    c.close()
    return status


def raise_setpoint(page, start, steps):
    """L raises the setpoint a degree a key; each step waits for the screen."""
    value = start
    for _ in range(steps):
        page.type('L')
        value += 1
        page.wait_screen(SETPOINT % ('%.1f' % value))


class PidSession(unittest.TestCase):
    def setUp(self):
        self.server = Server('--listen', '127.0.0.1:0', '--speed', '10')
        self.addCleanup(self.server.stop)
        self.page = Page(self.server.url)
        self.addCleanup(self.page.close)

    def test_menu_pid_heater_and_chart(self):
        p = self.page
        p.wait_screen('Seleccione una opcion:')
        menu_ms = p.driver.execute_script('return Number(document.body.dataset.menuMs || 0)')
        print('page load to menu: %d ms' % menu_ms)
        p.type('p')
        p.wait_screen('Menu control PID')
        p.wait_screen(SETPOINT % '22.0')
        raise_setpoint(p, 22, 8)
        # The screen-reader text follows the screen.
        p.wait_reader(SETPOINT % '30.0')
        p.type(' ')
        p.wait_for('the Hot lamp on', lambda: p.attr('lamp-hot', 'data-on') == '1')
        p.wait_for('a heater duty above 0', lambda: not p.text('pwm').startswith('0.0'))
        # Points arrive once a measurement cycle; the setpoint line follows the screen.
        p.wait_for('chart points', lambda: int(p.attr('chart', 'data-points')) >= 10)
        p.wait_for('the log pane', lambda: 'SysTime' in p.text('log'))
        print('screenshot: ' + p.screenshot('web-pid-session.png'))

    def test_downloads_of_the_session(self):
        p = self.page
        p.wait_screen('Seleccione una opcion:')
        sid = p.session()
        p.wait_for('the log written out', lambda: get(
            self.server.local + '/download/%s/log.txt' % sid)[2].count(b'SysTime') >= 2)
        status, headers, body = get(self.server.local + '/download/%s/bench.csv' % sid)
        self.assertEqual(status, 200)
        self.assertIn('attachment', headers['Content-Disposition'])
        self.assertTrue(body.startswith(b'time_s,plant_c,block_c'), body[:80])
        p.wait_for('the plot set-up', lambda: b'!PLOT ON' in get(
            self.server.local + '/download/%s/plot.txt' % sid)[2])
        for bad in ('/download/%s/../../etc/passwd' % sid, '/download/%s/station' % sid,
                    '/download/' + '0' * 32 + '/log.txt', '/download/x/log.txt'):
            self.assertEqual(get(self.server.local + bad)[0], 404, bad)


    def test_bench_buttons_reach_the_station(self):
        p = self.page
        p.wait_screen('Seleccione una opcion:')
        p.click('unplug 1')
        p.wait_for('sensor 1 unplugged', lambda: p.text('faults') == 's1 unplugged')
        p.click('hold-low 2')
        p.wait_for('the line low', lambda: 'line low' in p.text('faults'))
        # Held for 2 virtual seconds, then released by the station.
        p.wait_for('the line released', lambda: p.text('faults') == 's1 unplugged')
        p.click('plug 1')
        p.driver.find_element(By.ID, 'ambient').clear()
        p.driver.find_element(By.ID, 'ambient').send_keys('28')
        p.driver.find_element(By.ID, 'set-ambient').click()
        p.wait_for('the ambient air changed', lambda: p.text('faults') == 'ambient 28')
        p.click('speed 1')
        p.wait_for('speed x1', lambda: p.text('vtime').endswith('×1'))
        p.click('pause')
        p.wait_for('paused', lambda: p.text('vtime').endswith('(paused)'))
        notes = p.text('notes')
        for done in ('sensor 1 unplugged', 'line held low for 2 s', 'sensor 1 plugged in',
                     'ambient 28 C', 'speed x1', 'paused'):
            self.assertIn(done, notes)


class TwoSessions(unittest.TestCase):
    def test_each_page_has_its_own_station(self):
        Page.warm(2)
        server = Server('--listen', '127.0.0.1:0', '--speed', '10')
        self.addCleanup(server.stop)
        a = Page(server.url)
        self.addCleanup(a.close)
        b = Page(server.url)
        self.addCleanup(b.close)
        a.wait_screen('Seleccione una opcion:')
        b.wait_screen('Seleccione una opcion:')
        self.assertNotEqual(a.session(), b.session())
        a.type('p')
        a.wait_screen(SETPOINT % '22.0')
        raise_setpoint(a, 22, 3)
        self.assertNotIn('Menu control PID', b.screen())
        b.type('p')
        b.wait_screen(SETPOINT % '22.0')
        self.assertIn(SETPOINT % '25.0', a.screen())
        self.assertEqual(len(server.stations()), 2)
        # Closing one page ends its station only.
        a.close()
        b.wait_for('one station left', lambda: len(server.stations()) == 1)
        raise_setpoint(b, 22, 1)


class Refusals(unittest.TestCase):
    def test_token_off_loopback(self):
        server = Server('--listen', '0.0.0.0:0')
        self.addCleanup(server.stop)
        self.assertIsNotNone(server.token, server.url)
        base = server.local
        for path in ('/', '/app.js', '/vendor/xterm.js', '/?token=wrong' + server.token[5:]):
            self.assertEqual(get(base + path)[0], 401, path)
        self.assertEqual(upgrade(server.port, '/ws', base), 401)
        status, headers, body = get(base + '/?token=' + server.token)
        self.assertEqual(status, 200)
        self.assertIn(b'xterm', body)
        cookie = headers['Set-Cookie'].split(';')[0]
        self.assertEqual(get(base + '/app.js', {'Cookie': cookie})[0], 200)
        self.assertEqual(upgrade(server.port, '/ws?token=' + server.token, base), 101)
        # The page from the token URL loads its files and its station with the cookie.
        page = Page(base + '/?token=' + server.token)
        self.addCleanup(page.close)
        page.wait_screen('Seleccione una opcion:')
        self.assertTrue(server.alive())

    def test_bad_requests_and_paths(self):
        server = Server('--listen', '127.0.0.1:0')
        self.addCleanup(server.stop)
        base = server.local
        for path in ('/../../../etc/passwd', '/vendor/../../../../etc/passwd',
                     '/%2e%2e/%2e%2e/etc/passwd', '/web/index.html', '/nothing'):
            self.assertEqual(get(base + path)[0], 404, path)
        req = urllib.request.Request(base + '/', data=b'x', method='POST')
        try:
            urllib.request.urlopen(req, timeout=30)
            self.fail('POST answered')
        except urllib.error.HTTPError as e:
            self.assertEqual(e.code, 405)
        c = http.client.HTTPConnection('127.0.0.1', server.port, timeout=30)
        c.putrequest('GET', '/')
        c.putheader('X-Big', 'y' * 20000)
        c.endheaders()
        self.assertEqual(c.getresponse().status, 413)
        c.close()
        import socket
        with socket.create_connection(('127.0.0.1', server.port), timeout=30) as s:
            s.sendall(b'NOT HTTP AT ALL\r\n\r\n')
            self.assertIn(b' 400 ', s.recv(200))
        self.assertEqual(get(base + '/')[0], 200)

    def test_origin_and_full_house(self):
        server = Server('--listen', '127.0.0.1:0', '--max-stations', '1')
        self.addCleanup(server.stop)
        self.assertEqual(upgrade(server.port, '/ws', 'http://evil.example'), 403)
        self.assertEqual(upgrade(server.port, '/ws', None), 403)
        self.assertEqual(upgrade(server.port, '/ws', 'http://127.0.0.1:%d' % server.port,
                                 host='evil.example'), 403)
        # A foreign name pointed at this machine: refused although Origin and Host agree.
        self.assertEqual(upgrade(server.port, '/ws', 'http://evil.example:%d' % server.port,
                                 host='evil.example:%d' % server.port), 403)
        page = Page(server.url)
        self.addCleanup(page.close)
        page.wait_screen('Seleccione una opcion:')
        self.assertEqual(upgrade(server.port, '/ws', server.local), 503)

    def test_oversized_message_closes_that_connection_only(self):
        server = Server('--listen', '127.0.0.1:0', '--speed', '10')
        self.addCleanup(server.stop)
        page = Page(server.url)
        self.addCleanup(page.close)
        page.wait_screen('Seleccione una opcion:')
        # A second connection from the same page sends 100 kB in one message.
        closed = page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const ws = new WebSocket('ws://' + location.host + '/ws');
            ws.onopen = () => ws.send('k' + 'x'.repeat(100000));
            ws.onclose = (ev) => done({code: ev.code});
        """)
        self.assertIn(closed['code'], (1006, 1009), closed)
        self.assertTrue(server.alive())
        page.type('p')
        page.wait_screen('Menu control PID')
        other = Page(server.url)
        self.addCleanup(other.close)
        other.wait_screen('Seleccione una opcion:')

    def test_idle_session_ends(self):
        server = Server('--listen', '127.0.0.1:0', '--idle-timeout', '1')
        self.addCleanup(server.stop)
        page = Page(server.url)
        self.addCleanup(page.close)
        page.wait_for('the idle session ended',
                      lambda: 'no key or command for 1 s' in page.text('session-state'))
        page.wait_for('its station ended', lambda: not server.stations())
        self.assertTrue(server.alive())


if __name__ == '__main__':
    unittest.main(verbosity=2)
