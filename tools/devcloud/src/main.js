'use strict';
const { parseOptions } = require('./options');
const { createDevCloud } = require('./server');

async function main() {
  const parsed = parseOptions(process.argv.slice(2));
  if (!parsed.ok) {
    process.stderr.write(`devcloud: ${parsed.error}\n`);
    process.exit(2);
  }
  if (parsed.help) {
    process.stdout.write(`${parsed.usage}\n`);
    return;
  }
  const { options } = parsed;
  const cloud = await createDevCloud(options);
  let base;
  try {
    base = await cloud.listen(options.port);
  } catch (err) {
    process.stderr.write(`devcloud: cannot listen on 127.0.0.1:${options.port}: ${err.message}\n`);
    process.exit(1);
  }
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    cloud.close().then(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(
    `devcloud demo user: ${options.demoUser}\n`
    + `devcloud demo password: ${options.demoPassword}\n`
    + `devcloud listening ${base}\n`);
}

main().catch((err) => {
  process.stderr.write(`devcloud: ${err && err.stack ? err.stack : err}\n`);
  process.exit(1);
});
