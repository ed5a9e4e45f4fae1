// Hands an address to the system's default application (or the one named).
import { invokeModule } from './core'

export function openUrl(url: string | URL, openWith?: string): Promise<void> {
  const args: Record<string, unknown> = { url: String(url) }
  if (openWith !== undefined) args.with = openWith
  return invokeModule<void>('opener', 'open_url', args)
}
