// Control of the page's own window. The core always acts on the calling window, so a handle
// carries only its label.
import { invokeModule } from './core'

export interface PhysicalSize {
  width: number
  height: number
}
export interface LogicalSize {
  width: number
  height: number
}
export interface PhysicalPosition {
  x: number
  y: number
}
export interface Monitor {
  name: string | null
  size: PhysicalSize
  position: PhysicalPosition
  scaleFactor: number
}
export type Theme = 'light' | 'dark'

export class AppWindow {
  constructor(readonly label: string) {}

  private call<T = null>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return invokeModule<T>('window', name, args)
  }

  minimize = () => this.call<void>('minimize')
  maximize = () => this.call<void>('maximize')
  unmaximize = () => this.call<void>('unmaximize')
  toggleMaximize = () => this.call<void>('toggle_maximize')
  internalToggleMaximize = () => this.call<void>('internal_toggle_maximize')
  close = () => this.call<void>('close')
  /** Hands the pointer to the window system, which moves the window until the button is let go. */
  startDragging = () => this.call<void>('start_dragging')
  setFullscreen = (value: boolean) => this.call<void>('set_fullscreen', { value })
  /** Resizes the window's content area, in logical pixels. */
  setSize = (value: LogicalSize) => this.call<void>('set_size', { value })

  isMaximized = () => this.call<boolean>('is_maximized')
  isMinimized = () => this.call<boolean>('is_minimized')
  isFullscreen = () => this.call<boolean>('is_fullscreen')
  isFocused = () => this.call<boolean>('is_focused')
  isVisible = () => this.call<boolean>('is_visible')
  isDecorated = () => this.call<boolean>('is_decorated')
  isResizable = () => this.call<boolean>('is_resizable')
  isMaximizable = () => this.call<boolean>('is_maximizable')
  isMinimizable = () => this.call<boolean>('is_minimizable')
  isClosable = () => this.call<boolean>('is_closable')
  isEnabled = () => this.call<boolean>('is_enabled')
  isAlwaysOnTop = () => this.call<boolean>('is_always_on_top')

  innerSize = () => this.call<PhysicalSize>('inner_size')
  outerSize = () => this.call<PhysicalSize>('outer_size')
  innerPosition = () => this.call<PhysicalPosition>('inner_position')
  outerPosition = () => this.call<PhysicalPosition>('outer_position')
  cursorPosition = () => this.call<PhysicalPosition>('cursor_position')
  scaleFactor = () => this.call<number>('scale_factor')
  title = () => this.call<string>('title')
  theme = () => this.call<Theme | null>('theme')

  currentMonitor = () => this.call<Monitor | null>('current_monitor')
  primaryMonitor = () => this.call<Monitor | null>('primary_monitor')
  monitorFromPoint = (x: number, y: number) => this.call<Monitor | null>('monitor_from_point', { x, y })
  availableMonitors = () => this.call<Monitor[]>('available_monitors')
}

const current = new AppWindow('main')

/** The window that shows this page (the program has one, "main"). */
export function getCurrentWindow(): AppWindow {
  return current
}

export async function getAllWindows(): Promise<AppWindow[]> {
  const labels = await invokeModule<string[]>('window', 'get_all_windows')
  return labels.map((label) => (label === current.label ? current : new AppWindow(label)))
}
