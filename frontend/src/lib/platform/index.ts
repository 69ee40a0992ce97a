export { createPlatform } from './createPlatform'
export type { Capability, Platform, PlatformDeps } from './createPlatform'
export type { FissionReply, ProcessReply, ProgressPayload, VideoFileMetaAnswer, VideoOperations } from './videoOps'
