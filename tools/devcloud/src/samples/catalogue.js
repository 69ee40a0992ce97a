'use strict';
// The demo videos: what each one looks like, which answer fields it leaves out on purpose
// (so that the client's own enrichment runs), and the ffmpeg arguments that make it.
// Pure: no I/O here.

// Bump when a sample's content or arguments change: cached files are then made again.
const SAMPLES_VERSION = 'samples-v1';

const SAMPLES = Object.freeze([
  {
    name: 'portrait-hd',
    file: 'portrait-hd-faststart.mp4',
    width: 1080, height: 1920, seconds: 2, faststart: true,
    colour: '0x2a5caa', tone: 440,
    title: '演示视频：竖屏 1080P 快速起播',
    author: '开发云小助手',
    resolution: '1080p', aspectRatio: '9:16', qualityNote: '1080p 高清',
    omit: [],
  },
  {
    name: 'landscape-moov-end',
    file: 'landscape-720p-moov-end.mp4',
    width: 1280, height: 720, seconds: 2, faststart: false,
    colour: '0xaa5c2a', tone: 550,
    title: '城市夜景延时摄影 #旅行 #vlog: 第1集/上',
    author: '夜行摄影师',
    resolution: '720p', aspectRatio: '16:9', qualityNote: '720p',
    omit: ['width', 'height', 'size'],
  },
  {
    name: 'portrait-large',
    file: 'portrait-large-moov-end.mp4',
    width: 540, height: 960, seconds: 3, faststart: false, noise: 35,
    colour: '0x3c8c50', tone: 660,
    title: '演示视频：大文件分片下载',
    author: '开发云小助手',
    resolution: '540p', aspectRatio: '9:16', qualityNote: '540p',
    omit: ['aweme_id'],
    minBytes: 5 * 1024 * 1024 + 1,
  },
  {
    name: 'landscape-fast',
    file: 'landscape-540p-faststart.mp4',
    width: 960, height: 540, seconds: 2, faststart: true,
    colour: '0x7a3c8c', tone: 330,
    title: '演示视频：横屏补全信息',
    author: '',
    resolution: '540p', aspectRatio: '16:9', qualityNote: '',
    omit: ['width', 'height', 'resolution', 'aspect_ratio', 'size', 'author'],
  },
]);

function ffmpegArgs(sample, outPath) {
  const { width, height, seconds } = sample;
  const filters = [`drawbox=x='(iw-160)*t/${seconds}':y=ih/3:w=160:h=160:color=white@0.9:t=fill`];
  if (sample.noise) filters.push(`noise=alls=${sample.noise}:allf=t`);
  const args = [
    '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', `color=c=${sample.colour}:s=${width}x${height}:r=25:d=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=${sample.tone}:sample_rate=44100:duration=${seconds}`,
    '-vf', filters.join(','),
    '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', sample.noise ? '30' : '23', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-b:a', '64k', '-shortest',
  ];
  if (sample.faststart) args.push('-movflags', '+faststart');
  args.push('-f', 'mp4', outPath);
  return args;
}

function sizeText(bytes) {
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${bytes}B` : `${v.toFixed(1)}${units[i]}`;
}

module.exports = { SAMPLES, SAMPLES_VERSION, ffmpegArgs, sizeText };
