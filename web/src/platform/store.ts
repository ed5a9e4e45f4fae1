// Key-value store files kept by the core in the application's data directory. A store is opened
// once per file and then addressed by its resource id; with automatic saving the core writes the
// file a moment after the last change (and on the way out).
import { invokeModule } from './core'

export interface StoreOptions {
  /** Save automatically: true (after 100 ms), a debounce in ms, or false for never. */
  autoSave?: boolean | number
}

export class Store {
  private constructor(
    readonly rid: number,
    readonly path: string,
  ) {}

  private call<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    return invokeModule<T>('store', name, { rid: this.rid, ...args })
  }

  /**
   * Opens (or creates) the store file `path`; a path that is already open gives the same store.
   * A file that is not a JSON object is kept aside by the core and the store opens empty; only a
   * file that cannot be read at all rejects.
   */
  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    const args: Record<string, unknown> = { path }
    if (options.autoSave !== undefined) args.autoSave = options.autoSave
    const rid = await invokeModule<number>('store', 'load', args)
    return new Store(rid, path)
  }

  /** The store already opened for `path`, or null. */
  static async get(path: string): Promise<Store | null> {
    const rid = await invokeModule<number | null>('store', 'get_store', { path })
    return rid === null ? null : new Store(rid, path)
  }

  /** The value under `key`, or undefined when there is none (a stored null stays null). */
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await this.call<[unknown, boolean]>('get', { key })
    return exists ? (value as T) : undefined
  }

  async set(key: string, value: unknown): Promise<void> {
    // JSON has no undefined; the key stays, holding null, rather than the call losing its value.
    await this.call('set', { key, value: value === undefined ? null : value })
  }

  has = (key: string) => this.call<boolean>('has', { key })
  /** Removes `key`; true when it was there. */
  delete = (key: string) => this.call<boolean>('delete', { key })
  keys = () => this.call<string[]>('keys')
  values = <T = unknown>() => this.call<T[]>('values')
  entries = <T = unknown>() => this.call<[string, T][]>('entries')
  length = () => this.call<number>('length')

  /** Removes every key. */
  clear = () => this.call<void>('clear')
  /** Back to the store's defaults (none here, so the same as clear). */
  reset = () => this.call<void>('reset')
  /** Reads the file again, dropping unsaved changes. */
  reload = () => this.call<void>('reload')
  save = () => this.call<void>('save')
}

export const load = (path: string, options?: StoreOptions) => Store.load(path, options)
