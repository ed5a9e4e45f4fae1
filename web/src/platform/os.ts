// Facts about the machine, asked of the core each time (they are cheap and never change).
import { invokeModule } from './core'

export type Platform = 'linux' | 'macos' | 'ios' | 'freebsd' | 'dragonfly' | 'netbsd' | 'openbsd' | 'solaris' | 'android' | 'windows'
export type Family = 'unix' | 'windows'
export type OsType = 'linux' | 'windows' | 'macos' | 'ios' | 'android'

const ask = <T>(call: string) => invokeModule<T>('os', call)

export const platform = () => ask<Platform>('platform')
export const arch = () => ask<string>('arch')
export const family = () => ask<Family>('family')
export const type = () => ask<OsType>('os_type')
export const version = () => ask<string>('version')
export const exeExtension = () => ask<string>('exe_extension')
/** The system's language as a BCP-47 tag, or null when it has none. */
export const locale = () => ask<string | null>('locale')
