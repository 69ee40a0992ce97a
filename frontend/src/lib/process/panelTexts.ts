// The panel's help tips, word for word as the users know them.
export const HELP = {
  resolution: [
    '分辨率按视频短边（宽、高中较小的一边）计算。',
    '720P-2K：低于720P的等比放大到720P，高于2K的等比压缩到2K，介于两者之间的保持原样。',
    '720P：不论原分辨率高低，一律等比调整到720P。',
    '2K：不论原分辨率高低，一律等比调整到2K。',
    '不处理：保持原分辨率。',
  ],
  pad: [
    '将3:4和1:1等非9:16视频填充黑边，补齐至9:16。',
    '自动模式：自动识别横竖屏，智能补齐至9:16或16:9。',
    '竖屏模式：不论横竖屏均补齐至9:16。',
    '横屏模式：不论横竖屏均补齐至16:9。',
    '已是9:16或16:9的视频不做处理。',
    '不处理：不做任何填充。',
  ],
  bitrate: ['千川上传最低码率要求：视频码率≥516kbps，不足时自动补足，满足时不做处理。'],
  fission: ['快速裂变多条全新MD5视频文件，不对视频参数做任何调整。'],
  fileMode: [
    '直接处理：无需处理的视频自动跳过，需要处理的只保留处理后的视频',
    '文件另存：保留原视频，处理后视频另存到新目录，无需处理的视频直接复制',
  ],
  autoConvert: ['注意：视频处理功能会改变视频MD5。处理后的视频，一刀不剪上传，也无法秒出首发优质标签。'],
} as const

export const PAD_CHOICES = [
  { label: '自动', value: 'auto' },
  { label: '横屏', value: 'landscape' },
  { label: '竖屏', value: 'portrait' },
  { label: '不处理', value: '' },
] as const

export const FISSION_MODE_CHOICES = [
  { label: '快速', value: 'fast' },
  { label: '深度', value: 'deep' },
] as const

export const FILE_MODE_CHOICES = [
  { label: '直接处理', value: 'inplace' },
  { label: '文件另存', value: 'saveas' },
] as const
