// The settings screen's rules that do not need the screen: how the stored player record becomes
// the form and back, the password dialog's checks, and the texts of the actions' results.
import { asRecord, readPlayerSettings, type PlayerSettings, type SubtitleSize } from '@/stores/playerSettings'

/** The player section of the form. `isMuted` is not shown; it is carried back unchanged. */
export interface SettingsForm {
  playbackSpeed: number
  defaultVolume: number
  showSubtitles: boolean
  subtitleSize: SubtitleSize
  isMuted: boolean
}

export const initialForm = (): SettingsForm => ({
  playbackSpeed: 1,
  defaultVolume: 80,
  showSubtitles: true,
  subtitleSize: 'medium',
  isMuted: false,
})

/**
 * The form taken from a stored `player-settings` record, read as the player reads it, so that
 * both screens show the same values (a speed of 0 or a null switch count as unset; a volume of 0
 * is a real choice and stays). Null when the stored value is no record at all.
 */
export function formFromRecord(stored: unknown): SettingsForm | null {
  if (!asRecord(stored)) return null
  const s = readPlayerSettings(stored)
  return {
    playbackSpeed: s.playbackSpeed,
    defaultVolume: s.volume,
    showSubtitles: s.showSubtitles,
    subtitleSize: s.subtitleSize,
    isMuted: s.isMuted,
  }
}

/** The whole record that saving writes. */
export function recordFromForm(form: SettingsForm): PlayerSettings {
  return {
    volume: form.defaultVolume,
    isMuted: form.isMuted,
    playbackSpeed: form.playbackSpeed,
    showSubtitles: form.showSubtitles,
    subtitleSize: form.subtitleSize,
  }
}

/** The success text of "清理缓存" for the bytes freed. */
export function cacheClearedMessage(bytes: number): string {
  return `视频缓存已清理，释放 ${(bytes / 1024 / 1024).toFixed(2)} MB`
}

export interface PasswordForm {
  currentPassword: string
  newPassword: string
  confirmPassword: string
}

export const emptyPasswordForm = (): PasswordForm => ({
  currentPassword: '',
  newPassword: '',
  confirmPassword: '',
})

export type Complaint = { level: 'warning' | 'error'; message: string }

/** The first thing wrong with the password dialog before anything is sent, or null. */
export function checkPasswordForm(form: PasswordForm): Complaint | null {
  if (!form.currentPassword) return { level: 'warning', message: '请输入当前密码' }
  if (!form.newPassword) return { level: 'warning', message: '请输入新密码' }
  if (form.newPassword !== form.confirmPassword) return { level: 'error', message: '两次输入的新密码不一致' }
  return null
}

/** A rejected command call carries the core's text; anything else is shown as it prints. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err)
}
