// The access-point rule the page applies before it starts any session: "main" in any letter case,
// or 1 to 8 ASCII letters and digits. Nothing is trimmed: a name with a space is refused here
// rather than turned into another access point by the core.

export const ACCESS_POINT_WARNING = '请输入接入点：main 或 字母数字（不超过8位）'

/** The most characters the access-point field accepts. */
export const ACCESS_POINT_MAX_LENGTH = 8

export function isValidAccessPoint(name: string): boolean {
  if (name === '') return false
  if (name.toLowerCase() === 'main') return true
  return /^[A-Za-z0-9]{1,8}$/.test(name)
}

/** The key-value cache key of an access point's refresh token, the name exactly as typed. */
export function refreshTokenKey(accessPoint: string): string {
  return `refresh_token:${accessPoint}`
}
