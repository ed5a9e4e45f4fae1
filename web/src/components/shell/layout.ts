// The desktop or mobile layout, chosen once when the shell starts and kept for the page's life.
import { os } from '@/platform'

export const MOBILE_MAX_WIDTH = 768

/** True on a phone platform, or in a window that is at most 768 px wide when the page starts. */
export async function decideMobileLayout(width: number = window.innerWidth): Promise<boolean> {
  let mobile = false
  try {
    const platform = await os.platform()
    mobile = platform === 'ios' || platform === 'android'
  } catch (err) {
    console.error('Failed to detect platform:', err)
  }
  return mobile || width <= MOBILE_MAX_WIDTH
}
