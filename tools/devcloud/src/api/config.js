'use strict';
const { apiError, ok } = require('../http/errors');
const { runtimeConfig } = require('../toolchain');

function exeBanner({ world }) {
  return ok({ ...world.settings.banner });
}

async function ffmpegRuntime({ world, env }) {
  if (world.settings.runtimeConfigOverride) return ok(world.settings.runtimeConfigOverride);
  const tc = await env.toolchain();
  if (!tc.ok) return apiError('unavailable', `组件配置不可用：${tc.msg}`);
  return ok(runtimeConfig(tc.value, env.baseURL(), world.settings.runtimeVersion));
}

function payConfig({ world }) {
  return ok(structuredClone(world.settings.payConfig));
}

function version({ world }) {
  return ok({ ...world.settings.version });
}

module.exports = { exeBanner, ffmpegRuntime, payConfig, version };
