export { createPlatform } from './createPlatform'
export type { Capability, Platform, PlatformDeps } from './createPlatform'
