import { onMounted, ref, shallowRef, type Ref, type ShallowRef } from 'vue'
import { useCustomerOptions, useSellers, type CustomerChoices, type Sellers } from './useChoices'
import { useNewParam } from './useNewParam'

export interface EntryForm<R> {
  sellers: Sellers
  customers: CustomerChoices
  open: Ref<boolean>
  // The record being edited; null for a new one.
  record: ShallowRef<R | null>
  // Reads the form's choices on first use (customers, and the sellers while still none), then
  // opens it; a failure to read the customers leaves it shut.
  show(record?: R | null): Promise<void>
  // After a save: the form closes and the list reloads with the same filter and page.
  saved(): void
}

export interface EntryFormOptions {
  // Whether the form chooses among the customer options (the customer form itself does not).
  customers?: boolean
  // What a failed read of the sellers leaves (see useSellers).
  sellersOnFailure?: 'self' | 'empty'
}

// The entry form of a list page. At start the sellers are read (the seller filter's choices),
// then the list, then the form opens when the address asks for it ("?new=1").
export function useEntryForm<R>(list: { reload(): Promise<void> }, options: EntryFormOptions = {}): EntryForm<R> {
  const sellers = useSellers(options.sellersOnFailure ?? 'empty')
  const customers = useCustomerOptions()
  const needsCustomers = options.customers ?? true
  const open = ref(false)
  const record = shallowRef<R | null>(null)

  async function show(r: R | null = null): Promise<void> {
    const [ready] = await Promise.all([needsCustomers ? customers.ensure() : true, sellers.ensure()])
    if (!ready) return
    record.value = r
    open.value = true
  }

  function saved(): void {
    open.value = false
    void list.reload()
  }

  const fromAddress = useNewParam(() => show())
  onMounted(async () => {
    await sellers.load()
    await list.reload()
    await fromAddress()
  })
  return { sellers, customers, open, record, show, saved }
}
