'use strict';
const { apiError, ok } = require('../http/errors');
const { runtimeConfig, withReplacements } = require('../toolchain');

function exeBanner({ world }) {
  return ok({ ...world.settings.banner });
}

// The toolchain configuration as the client is told it now: an admin's whole configuration,
// else the real archives with any replacements and version standing in.
async function ffmpegRuntime({ world, env }) {
  const s = world.settings;
  if (s.runtimeConfigOverride) return ok(s.runtimeConfigOverride);
  const tc = await env.toolchain();
  if (!tc.ok) return apiError('unavailable', `组件配置不可用：${tc.msg}`);
  return ok(runtimeConfig(withReplacements(tc.value, s.runtimeReplace), env.baseURL(), s.runtimeVersion));
}

function payConfig({ world }) {
  return ok(structuredClone(world.settings.payConfig));
}

function version({ world }) {
  return ok({ ...world.settings.version });
}

module.exports = { exeBanner, ffmpegRuntime, payConfig, version };
