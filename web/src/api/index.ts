// Wrappers of the core's commands used across screens. Several commands answer their failure as
// an ordinary text where a JSON text was expected; the wrappers tell the two apart here so the
// screens get either a record or a clear failure.
import { ElMessage } from 'element-plus'
import { invoke } from '@/platform'
import type { LoginResult, ResourceItem, SurfaceM3u8Response } from './types'

export type * from './types'

/** The text of a failed command call: the core rejects with its error text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err
  if (err instanceof Error) return err.message
  return String(err)
}

type Parsed<T> = { ok: true; value: T } | { ok: false; text: string }

/**
 * Reads a command's JSON-text answer as a JSON object. Anything else, including text that happens
 * to parse as a bare number, string or list, is the command's failure text.
 */
export function parseRecord<T>(answer: unknown): Parsed<T> {
  if (typeof answer === 'string') {
    try {
      const value: unknown = JSON.parse(answer)
      if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
        return { ok: true, value: value as T }
      }
    } catch {
      // Not JSON: the answer is the failure text.
    }
    return { ok: false, text: answer }
  }
  return { ok: false, text: String(answer) }
}

async function recordOrToast<T>(name: string, args: Record<string, unknown>, raw?: (text: unknown) => void): Promise<T | null> {
  const answer = await invoke<unknown>(name, args)
  raw?.(answer)
  const parsed = parseRecord<T>(answer)
  if (parsed.ok) return parsed.value
  ElMessage.error(parsed.text)
  return null
}

async function loginResult(name: string, args: Record<string, unknown>): Promise<LoginResult> {
  const parsed = parseRecord<LoginResult>(await invoke<unknown>(name, args))
  if (parsed.ok) return parsed.value
  return { status: 'error', user_token: null, refresh_token: null, vendors: null, message: parsed.text }
}

/** The stored text, or the empty text when nothing is stored under `key`. */
export function get_kvcache(key: string): Promise<string> {
  return invoke<string>('get_kvcache', { key })
}

export function set_kvcache(key: string, value: string): Promise<null> {
  return invoke<null>('set_kvcache', { key, value })
}

/** The section's resource, or null after showing the command's failure text. */
export function get_section_res_async(sectionId: string): Promise<ResourceItem | null> {
  return recordOrToast<ResourceItem>('get_section_res', { sectionId }, (text) =>
    console.log('[DEBUG] get_section_res raw:', sectionId, text),
  )
}

/** The section's playlist text, or null after showing the command's failure text. */
export function get_surface_m3u8_async(sectionId: string): Promise<SurfaceM3u8Response | null> {
  return recordOrToast<SurfaceM3u8Response>('get_surface_m3u8', { sectionId })
}

export function login_async(username: string, password: string, vendorId = ''): Promise<LoginResult> {
  return loginResult('login', { username, password, vendorId })
}

export function refresh_login_async(refreshToken: string): Promise<LoginResult> {
  return loginResult('refresh_login', { refreshToken })
}

export function send_sms_code_async(phone: string, vendorId = ''): Promise<LoginResult> {
  return loginResult('send_sms_code', { phone, vendorId })
}

export function login_by_sms_async(phone: string, smsCode: string, vendorId = ''): Promise<LoginResult> {
  return loginResult('login_by_sms', { phone, smsCode, vendorId })
}

export async function logout_async(): Promise<void> {
  await invoke('logout')
}

/** Starts a session for the access point; a failure rejects with the core's text unchanged. */
export async function connect_kx_async(endpoint: string): Promise<true> {
  await invoke('connect_kx', { endpoint })
  return true
}
