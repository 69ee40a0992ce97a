'use strict';
const { apiError, ok } = require('../http/errors');
const { resolveShareText, sampleIndexFor } = require('../links');
const { buildTraceAnswer, videoInfo } = require('./trace_answer');

async function trace({ body, user, world, env }) {
  const link = resolveShareText(body.url);
  if (!link.ok) return apiError('badRequest', link.msg);
  const samples = await env.samples();
  if (!samples.ok) return apiError('unavailable', `演示视频不可用：${samples.msg}`);
  const sample = samples.list[sampleIndexFor(link.awemeId, samples.list.length)];

  // From here to the end nothing waits, so the balance check and the charge are one step.
  const cost = world.settings.traceCost;
  const charged = world.accounts.charge(user, cost, '视频溯源扣费');
  if (!charged.ok) {
    return apiError('badRequest', `积分不足：本次溯源需要 ${cost} 积分，当前剩余 ${charged.available} 积分`);
  }
  const downloadURL = env.signedMediaURL(sample.file, world.settings.urlTtlSeconds);
  const answer = buildTraceAnswer({ sample, awemeId: link.awemeId, downloadURL, deduct: cost, remaining: charged.remaining });
  answer.share_url = env.shortLinkFor(link);
  world.traces.add(user.id, {
    title: sample.title,
    source_url: link.link,
    source_download_url: downloadURL,
    deduct_points: cost,
    video_info: videoInfo(sample, link.awemeId),
  });
  return ok(answer);
}

module.exports = { trace };
