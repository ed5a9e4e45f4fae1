// The page's side of the shell: the command call and the page-side modules. Nothing else in the
// page knows how the page reaches the core.
export { invoke, releaseMemory, type InvokeArgs, type InvokeOptions } from './core'
export * as os from './os'
export * as window from './window'
export * as event from './event'
export * as path from './path'
export * as store from './store'
export * as http from './http'
export * as opener from './opener'
export { getCurrentWindow, type AppWindow } from './window'
export { Store, type StoreOptions } from './store'
export { listen, type UnlistenFn } from './event'
export { openUrl } from './opener'
