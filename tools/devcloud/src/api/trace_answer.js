'use strict';
// Pure: the trace answer and the stored video_info of a sample, leaving out the fields the
// sample omits on purpose.
const { sizeText } = require('../samples/catalogue');

const DOWNLOAD_HEADERS = Object.freeze({
  'User-Agent': 'Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36',
  Referer: 'https://www.douyin.com/',
});

function omits(sample, field) {
  return sample.omit.includes(field);
}

function coverPath(sample) {
  return `/uploads/covers/${sample.name}.png`;
}

function buildTraceAnswer({ sample, awemeId, downloadURL, deduct, remaining }) {
  const meta = {
    aweme_id: omits(sample, 'aweme_id') ? '' : awemeId,
    author_nickname: omits(sample, 'author') ? '' : sample.author,
    author_avatar: omits(sample, 'author') ? '' : '/uploads/avatars/author.png',
    cover: coverPath(sample),
  };
  if (!omits(sample, 'resolution')) meta.resolution = sample.resolution;
  if (!omits(sample, 'aspect_ratio')) meta.aspect_ratio = sample.aspectRatio;
  if (!omits(sample, 'width')) meta.width = sample.width;
  if (!omits(sample, 'height')) meta.height = sample.height;
  return {
    title: sample.title,
    source: {
      download_url: downloadURL,
      headers: { ...DOWNLOAD_HEADERS },
      resolution: omits(sample, 'resolution') ? '' : sample.resolution,
      size_text: omits(sample, 'size') ? '-' : sizeText(sample.size),
    },
    meta,
    deduct_points: deduct,
    remaining_points: remaining,
  };
}

function videoInfo(sample, awemeId) {
  const info = {};
  if (!omits(sample, 'aweme_id')) info.aweme_id = awemeId;
  if (!omits(sample, 'author')) info.author_nickname = sample.author;
  if (!omits(sample, 'resolution')) info.resolution = sample.resolution;
  if (!omits(sample, 'aspect_ratio')) info.aspect_ratio = sample.aspectRatio;
  if (!omits(sample, 'width')) info.width = sample.width;
  if (!omits(sample, 'height')) info.height = sample.height;
  if (sample.qualityNote) info.quality_note = sample.qualityNote;
  if (!omits(sample, 'size')) info.size_bytes = sample.size;
  return JSON.stringify(info);
}

module.exports = { buildTraceAnswer, videoInfo, coverPath, DOWNLOAD_HEADERS };
