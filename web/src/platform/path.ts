// File-system paths as the core sees them (the page cannot know the user's directories itself).
import { invokeModule } from './core'

export type BaseDirectory =
  | 'AppData'
  | 'AppLocalData'
  | 'AppCache'
  | 'AppConfig'
  | 'AppLog'
  | 'Cache'
  | 'Config'
  | 'Data'
  | 'LocalData'
  | 'Home'
  | 'Desktop'
  | 'Document'
  | 'Download'
  | 'Picture'
  | 'Temp'

export function join(...paths: string[]): Promise<string> {
  return invokeModule<string>('path', 'join', { paths })
}

/** The directory's path, or `path` resolved inside it. */
export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invokeModule<string>('path', 'resolve_directory', path === undefined ? { directory } : { directory, path })
}

export const appDataDir = () => resolveDirectory('AppData')
export const appCacheDir = () => resolveDirectory('AppCache')
export const homeDir = () => resolveDirectory('Home')
