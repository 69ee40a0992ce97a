'use strict';
// Command-line options of the development cloud. Pure: argv in, options or an error out.

const DEFAULTS = Object.freeze({
  port: 0,
  payDelayMs: 3000,
  urlTtlSeconds: 600,
  traceCost: 10,
  demoUser: 'demo',
  demoPassword: 'demo123456',
  cacheDir: '',
  ffmpeg: '/usr/bin/ffmpeg',
  ffprobe: '/usr/bin/ffprobe',
});

const FLAGS = {
  '--port': { key: 'port', type: 'int', min: 0, max: 65535 },
  '--pay-delay-ms': { key: 'payDelayMs', type: 'int', min: 0 },
  '--url-ttl': { key: 'urlTtlSeconds', type: 'int' },
  '--trace-cost': { key: 'traceCost', type: 'int', min: 0 },
  '--demo-user': { key: 'demoUser', type: 'string' },
  '--demo-password': { key: 'demoPassword', type: 'string' },
  '--cache-dir': { key: 'cacheDir', type: 'string' },
  '--ffmpeg': { key: 'ffmpeg', type: 'string' },
  '--ffprobe': { key: 'ffprobe', type: 'string' },
};

const USAGE = `usage: tools/devcloud/run [--port N] [--pay-delay-ms MS] [--url-ttl SECONDS]
       [--trace-cost POINTS] [--demo-user NAME] [--demo-password PASSWORD]
       [--cache-dir DIR] [--ffmpeg PATH] [--ffprobe PATH]`;

function parseInteger(text) {
  if (!/^-?\d+$/.test(text)) return null;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : null;
}

// Returns { ok: true, options } or { ok: false, error } (error is a one-line message),
// or { ok: true, help: true } for --help.
function parseOptions(argv) {
  const options = { ...DEFAULTS };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    if (arg === '--help' || arg === '-h') return { ok: true, help: true, usage: USAGE };
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    const flag = FLAGS[arg];
    if (!flag) return { ok: false, error: `unknown argument ${JSON.stringify(arg)}\n${USAGE}` };
    if (value === undefined) {
      if (i + 1 >= argv.length) return { ok: false, error: `${arg} needs a value` };
      value = argv[++i];
    }
    if (flag.type === 'int') {
      const n = parseInteger(value);
      if (n === null || (flag.min !== undefined && n < flag.min) || (flag.max !== undefined && n > flag.max)) {
        return { ok: false, error: `${arg}: invalid number ${JSON.stringify(value)}` };
      }
      options[flag.key] = n;
    } else {
      options[flag.key] = value;
    }
  }
  if (!options.demoUser || !options.demoPassword) return { ok: false, error: 'demo user and password must not be empty' };
  return { ok: true, options };
}

module.exports = { parseOptions, DEFAULTS, USAGE };
