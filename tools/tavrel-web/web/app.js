// The bench page: the operator terminal, the outputs, the chart, the log and
// the bench's controls, on one WebSocket to this session's station.
'use strict';
(function () {
  const token = new URLSearchParams(location.search).get('token');
  const wsUrl = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws' +
    (token ? '?token=' + encodeURIComponent(token) : '');
  const latin1 = new TextDecoder('latin1');
  const logDecoder = new TextDecoder('latin1');
  const $ = (id) => document.getElementById(id);

  const term = new Terminal({ cols: 80, rows: 24, screenReaderMode: true, fontSize: 14,
    cursorBlink: false, scrollback: 0 });
  term.open($('terminal'));

  // Chart: plant and block temperatures and the setpoint over virtual time.
  const maxPoints = 4000;
  const data = [[], [], [], []];
  const chartEl = $('chart');
  const chart = new uPlot({
    width: 560, height: 260,
    scales: { x: { time: false } },
    axes: [{ label: 'virtual s' }, { label: '°C' }],
    series: [{ label: 't' },
      { label: 'plant', stroke: '#d33', width: 2 },
      { label: 'block', stroke: '#36c', width: 1 },
      { label: 'setpoint', stroke: '#2a2', dash: [6, 4], width: 1 }],
  }, data, chartEl);
  let redraw = false;
  function addPoint(p) {
    data[0].push(p.t); data[1].push(p.plant); data[2].push(p.block); data[3].push(p.sp);
    if (data[0].length > maxPoints) for (const a of data) a.shift();
    chartEl.dataset.points = String(Number(chartEl.dataset.points) + 1);
    if (!redraw) {
      redraw = true;
      requestAnimationFrame(() => { redraw = false; chart.setData(data); });
    }
  }

  function showStatus(s) {
    for (const name of ['power', 'control', 'hot', 'cold']) {
      const lamp = $('lamp-' + name);
      lamp.dataset.on = String(s[name]);
      lamp.setAttribute('aria-label', lamp.textContent + (s[name] ? ' on' : ' off'));
    }
    $('pwm').textContent = s.pwm.toFixed(1) + ' %';
    $('dac').textContent = String(s.dac);
    $('plant').textContent = s.plant.toFixed(2) + ' °C';
    $('block').textContent = s.block.toFixed(2) + ' °C';
    $('vtime').textContent = s.t.toFixed(1) + ' s' + (s.paused ? ' (paused)' : ' ×' + s.speed);
    $('faults').textContent = s.faults;
    for (const b of document.querySelectorAll('button.speed')) {
      const c = b.dataset.command;
      b.classList.toggle('active', s.paused ? c === 'pause' : c === 'speed ' + s.speed);
    }
  }

  function appendText(pre, text, keep, oneLineEach) {
    const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    let all = (pre.textContent + text).slice(-keep);
    if (oneLineEach) all = all.replace(/\n{2,}/g, '\n');
    pre.textContent = all;
    if (atEnd) pre.scrollTop = pre.scrollHeight;
  }

  // The first time the terminal shows the main menu, since navigation began.
  function watchMenu() {
    if (document.body.dataset.menuMs) return;
    const buf = term.buffer.active;
    for (let y = 0; y < buf.length; ++y) {
      const line = buf.getLine(y);
      if (line && line.translateToString(true).includes('Seleccione una opcion:')) {
        document.body.dataset.menuMs = String(Math.round(performance.now()));
        return;
      }
    }
  }

  const ws = new WebSocket(wsUrl);
  ws.binaryType = 'arraybuffer';
  let open = false;
  function send(msg) { if (open) ws.send(msg); }
  term.onData((d) => send('k' + d));
  for (const b of document.querySelectorAll('button[data-command]')) {
    b.addEventListener('click', () => send('c' + b.dataset.command));
  }
  $('set-ambient').addEventListener('click', () => send('cambient ' + $('ambient').value));

  ws.onopen = () => { open = true; $('session-state').textContent = 'station starting…'; term.focus(); };
  ws.onmessage = (ev) => {
    const bytes = new Uint8Array(ev.data);
    const type = String.fromCharCode(bytes[0]);
    const body = bytes.subarray(1);
    switch (type) {
      case 'T':
        term.write(latin1.decode(body, { stream: true }), watchMenu);
        break;
      case 'L':
        // Entries are framed by CR LF on both sides: one line each in the pane.
        appendText($('log'), logDecoder.decode(body, { stream: true }).replace(/\r/g, ''), 20000, true);
        break;
      case 'P': addPoint(JSON.parse(latin1.decode(body))); break;
      case 'S': showStatus(JSON.parse(latin1.decode(body))); break;
      case 'N': appendText($('notes'), latin1.decode(body) + '\n', 4000); break;
      case 'H': {
        const h = JSON.parse(latin1.decode(body));
        document.body.dataset.session = h.session;
        for (const [id, key] of [['download-log', 'log'], ['download-plot', 'plot'], ['download-csv', 'csv']]) {
          const a = $(id);
          a.href = h[key];
          a.setAttribute('download', '');
          a.setAttribute('aria-disabled', 'false');
        }
        $('session-state').textContent = 'station running';
        break;
      }
      case 'X': ended(latin1.decode(body)); break;
    }
  };
  function ended(why) {
    open = false;
    const state = $('session-state');
    if (state.classList.contains('ended')) return;
    state.textContent = 'session ended: ' + why;
    state.classList.add('ended');
    for (const b of document.querySelectorAll('button')) b.disabled = true;
  }
  ws.onclose = (ev) => ended(ev.reason || 'the connection closed (reload the page for a new station)');
})();
